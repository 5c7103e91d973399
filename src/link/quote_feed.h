#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Whether the quote feed is alive, as opposed to the link: a link can answer heartbeats while
// no quote report has come for minutes. The link records every report that carried quotes and
// when it subscribed to the incremental reports; the link pane and the headless client read
// what that means now.

// Wall time (milliseconds since the Unix epoch, UTC) and a monotonic time (milliseconds, only
// differences count). Tests put "now" wherever they need it.
struct FeedClock {
    std::function<int64_t()> utcMs;
    std::function<int64_t()> monotonicMs;

    static FeedClock System();
};

struct FeedFreshness {
    bool received = false;        // a quote report has come since the program started
    int64_t lastReportUtcMs = 0;  // when the latest one came (with `received`)
    bool stale = false;           // trading, subscribed, and no incremental report for too long
    int64_t quietMs = 0;          // with `stale`: how long, counted within the session
};

// The rule, with every input given. `subscribedMs` is when the mark was armed on this
// connection (-1: not), `lastIncrementalMs` when the latest report that counts came (-1:
// none), both on the monotonic clock. Stale: logged in, armed, inside a trading session
// (TradingSessionElapsedMs), and for more than kStaleAfterMs neither such a report nor the
// arming nor the session's start. The monitor arms it with the incremental subscription (then
// only incremental reports count) or, without one, with the connection's first report (then
// every report counts).
inline constexpr int64_t kFeedStaleAfterMs = 10000;
bool FeedIsStale(bool logined, int64_t nowUtcMs, int64_t nowMonotonicMs, int64_t subscribedMs,
                 int64_t lastIncrementalMs, int64_t* quietMs = nullptr);

class QuoteFeedMonitor {
public:
    static QuoteFeedMonitor& GetInstance();

    QuoteFeedMonitor();
    void SetClock(FeedClock clock);

    // The link thread: a report that carried quotes was routed (a full or index report, or an
    // incremental one); the incremental reports were subscribed; the connection ended (its
    // subscriptions with it) or a new one began.
    void ReportReceived(bool incremental);
    void IncrementalSubscribed();
    void ConnectionEnded();

    // Any thread. `logined`: the login logic's flag as the caller reads it.
    FeedFreshness Check(bool logined) const;

private:
    void Now(int64_t& utcMs, int64_t& monotonicMs) const;

    mutable std::mutex m_clockLock;
    FeedClock m_clock;
    std::atomic<bool> m_received{false};
    std::atomic<int64_t> m_lastReportUtc{0};
    std::atomic<int64_t> m_lastIncremental{-1};
    std::atomic<int64_t> m_subscribed{-1};
    std::atomic<int64_t> m_lastReport{-1};  // any report, monotonic
    std::atomic<int64_t> m_firstReport{-1}; // of this connection: arms the mark
};

// "行情更新于 HH:MM:SS" (the machine's local time) or "尚未收到行情"; when stale, the reason
// follows on a second line.
std::string FeedTooltip(const FeedFreshness& f);
// The same on one line, for the headless client.
std::string FeedLine(const FeedFreshness& f);
// Why the pane is marked: "交易时段内已 N 秒未收到行情推送".
std::string FeedStaleReason(const FeedFreshness& f);
