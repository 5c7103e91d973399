// The headless client as the soak and hostile-push tests run it: `quorvex --headless` with the
// same options, plus some the program does not have: --reconnect-ms N makes N ms the longest
// wait between the session control's reconnection attempts (60 s in the program) so that many
// restarts fit into a test, and --reconnect-base-ms N the wait before its second attempt (1 s
// in the program, never more than the longest); --feed-line-ms N prints
// the time of the latest quote report every N ms instead of every minute; --clock-utc-ms T
// makes the feed's wall clock start at T (ms since the epoch) and run on from there, so that a
// test can place itself inside or outside the trading hours.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


#include <QCoreApplication>

#include "app/headless_client.h"
#include "link/quote_feed.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    int reconnectMs = 0;
    int reconnectBaseMs = 0;
    int feedLineMs = 0;
    long long clockUtcMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reconnect-ms" && i + 1 < argc)
            reconnectMs = std::atoi(argv[++i]);
        else if (a == "--reconnect-base-ms" && i + 1 < argc)
            reconnectBaseMs = std::atoi(argv[++i]);
        else if (a == "--feed-line-ms" && i + 1 < argc)
            feedLineMs = std::atoi(argv[++i]);
        else if (a == "--clock-utc-ms" && i + 1 < argc)
            clockUtcMs = std::atoll(argv[++i]);
        else
            args.push_back(a);
    }
    HeadlessOptions options = ParseHeadlessOptions(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "headless test client: %s\n", options.error.c_str());
        return 2;
    }
    if (reconnectMs > 0)
        options.timings.reconnectMs = reconnectMs;
    if (reconnectBaseMs > 0)
        options.timings.reconnectBaseMs = reconnectBaseMs;
    if (feedLineMs > 0)
        options.feedLineMs = feedLineMs;
    if (clockUtcMs > 0) {
        FeedClock clock = FeedClock::System();
        const int64_t start = clock.monotonicMs();
        clock.utcMs = [mono = clock.monotonicMs, start, clockUtcMs] {
            return static_cast<int64_t>(clockUtcMs) + mono() - start;
        };
        QuoteFeedMonitor::GetInstance().SetClock(clock);
    }
    QCoreApplication app(argc, argv);
    return RunHeadless(options);
}
