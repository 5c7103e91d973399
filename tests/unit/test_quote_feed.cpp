// The trading hours, the stale-feed rule and the texts that tell when the quotes last came.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "link/quote_feed.h"
#include "market/trading_hours.h"
#include "test_paths.h"

namespace {

using namespace std::chrono;

// Milliseconds since the epoch of a Beijing (UTC+8) wall time, worked out without the C
// library's time zones.
int64_t Beijing(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int ms = 0)
{
    const sys_days date{year{y} / month{mo} / day{d}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count()
        + ((h * 60LL + mi) * 60 + s) * 1000 + ms - 8 * 3600 * 1000LL;
}

// 2024-06-03 was a Monday; the 5th a Wednesday, the 8th and 9th a weekend.
int64_t Wed(int h, int mi, int s = 0, int ms = 0)
{
    return Beijing(2024, 6, 5, h, mi, s, ms);
}

// Sets the process's time zone (TZ) for the lifetime of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) : m_env(std::make_unique<ScopedEnv>("TZ", tz)) { tzset(); }
    ~ScopedTimeZone()
    {
        m_env.reset();
        tzset();
    }

private:
    std::unique_ptr<ScopedEnv> m_env;
};

// Zones of the machine the rule must not depend on: POSIX rules (no zone files needed) and
// named zones (read from the system's zone files where they are installed).
const char* const kZones[] = {"UTC0", "CST-8", "EST+5EDT,M3.2.0,M11.1.0", "NPT-5:45", "XXX-14",
                              "XXX+11", "Asia/Shanghai", "America/New_York", "Europe/Berlin"};

} // namespace

TEST(TradingHours, SessionsAroundEachBoundaryInEveryTimeZone)
{
    struct Case {
        const char* what;
        int64_t utcMs;
        int64_t elapsed;  // -1: outside
    };
    const Case cases[] = {
        {"before the morning", Wed(9, 29, 59, 999), -1},
        {"morning opens", Wed(9, 30), 0},
        {"morning", Wed(10, 15, 7), (45 * 60 + 7) * 1000},
        {"morning's last ms", Wed(11, 29, 59, 999), 2 * 3600 * 1000 - 1},
        {"morning closes", Wed(11, 30), -1},
        {"lunch", Wed(12, 0), -1},
        {"lunch's last ms", Wed(12, 59, 59, 999), -1},
        {"afternoon opens", Wed(13, 0), 0},
        {"afternoon's last ms", Wed(14, 59, 59, 999), 2 * 3600 * 1000 - 1},
        {"afternoon closes", Wed(15, 0), -1},
        {"evening", Wed(21, 0), -1},
        {"midnight", Wed(0, 0), -1},
        // 09:30 UTC is 17:30 in Beijing.
        {"09:30 UTC", Beijing(2024, 6, 5, 17, 30), -1},
        // 02:00 UTC is 10:00 in Beijing.
        {"10:00 Beijing, 02:00 UTC", Beijing(2024, 6, 5, 10, 0), 30 * 60 * 1000},
        {"Monday morning", Beijing(2024, 6, 3, 9, 30), 0},
        // Monday 01:30 Beijing is still Sunday in UTC.
        {"Monday night", Beijing(2024, 6, 3, 1, 30), -1},
        {"Friday afternoon", Beijing(2024, 6, 7, 14, 59, 59), 2 * 3600 * 1000 - 1000},
        // Saturday 09:30 Beijing is Saturday 01:30 UTC; Friday in the Americas.
        {"Saturday", Beijing(2024, 6, 8, 9, 30), -1},
        {"Sunday", Beijing(2024, 6, 9, 13, 30), -1},
        {"a Wednesday of another year", Beijing(2031, 1, 1, 13, 0, 1), 1000},
    };
    for (const char* zone : kZones) {
        ScopedTimeZone tz(zone);
        for (const Case& c : cases) {
            EXPECT_EQ(TradingSessionElapsedMs(c.utcMs), c.elapsed) << c.what << " in " << zone;
            EXPECT_EQ(InTradingHours(c.utcMs), c.elapsed >= 0) << c.what << " in " << zone;
        }
    }
}

TEST(QuoteFeed, StaleRule)
{
    constexpr int64_t kNow = 40LL * 24 * 3600 * 1000;  // monotonic: 40 days after boot
    constexpr int64_t kHour = 3600 * 1000;
    struct Case {
        const char* what;
        bool logined;
        int64_t utc;
        int64_t subscribed, lastIncremental;  // monotonic, -1: never
        bool stale;
        int64_t quiet;  // with stale
    };
    const Case cases[] = {
        {"quiet for 20 s", true, Wed(10, 0), kNow - kHour, kNow - 20000, true, 20000},
        {"quiet for exactly 10 s", true, Wed(10, 0), kNow - kHour, kNow - 10000, false, 0},
        {"quiet for 10.001 s", true, Wed(10, 0), kNow - kHour, kNow - 10001, true, 10001},
        {"reports keep coming", true, Wed(10, 0), kNow - kHour, kNow - 900, false, 0},
        {"not logged in", false, Wed(10, 0), kNow - kHour, kNow - 20000, false, 0},
        {"not subscribed", true, Wed(10, 0), -1, kNow - 20000, false, 0},
        {"never a report, subscribed 5 s ago", true, Wed(10, 0), kNow - 5000, -1, false, 0},
        {"never a report, subscribed 11 s ago", true, Wed(10, 0), kNow - 11000, -1, true, 11000},
        {"old report, subscribed again 5 s ago", true, Wed(10, 0), kNow - 5000, kNow - kHour, false, 0},
        // Yesterday's last report does not count against the session that just opened.
        {"morning opened 10 s ago", true, Wed(9, 30, 10), kNow - 20 * kHour, kNow - 18 * kHour, false, 0},
        {"morning opened 10.001 s ago", true, Wed(9, 30, 10, 1), kNow - 20 * kHour, kNow - 18 * kHour, true,
         10001},
        {"afternoon opened 9 s ago", true, Wed(13, 0, 9), kNow - 3 * kHour, kNow - 2 * kHour, false, 0},
        {"afternoon opened 11 s ago", true, Wed(13, 0, 11), kNow - 3 * kHour, kNow - 2 * kHour, true, 11000},
        {"morning's last second", true, Wed(11, 29, 59), kNow - kHour, kNow - 30000, true, 30000},
        {"lunch", true, Wed(11, 30), kNow - kHour, kNow - 30000, false, 0},
        {"after the close", true, Wed(15, 0), kNow - kHour, kNow - 30000, false, 0},
        {"before the open", true, Wed(9, 29, 59), kNow - kHour, kNow - 30000, false, 0},
        {"Saturday", true, Beijing(2024, 6, 8, 10, 0), kNow - kHour, kNow - kHour, false, 0},
        {"Sunday afternoon", true, Beijing(2024, 6, 9, 14, 0), kNow - kHour, kNow - kHour, false, 0},
    };
    for (const char* zone : {"UTC0", "EST+5EDT,M3.2.0,M11.1.0", "XXX-14"}) {
        ScopedTimeZone tz(zone);
        for (const Case& c : cases) {
            int64_t quiet = -1;
            EXPECT_EQ(FeedIsStale(c.logined, c.utc, kNow, c.subscribed, c.lastIncremental, &quiet), c.stale)
                << c.what << " in " << zone;
            if (c.stale) {
                EXPECT_EQ(quiet, c.quiet) << c.what;
            }
        }
    }
}

class QuoteFeedMonitorTest : public ::testing::Test {
protected:
    QuoteFeedMonitorTest()
    {
        monitor.SetClock({[this] { return utc; }, [this] { return mono; }});
    }
    void Advance(int64_t ms)
    {
        utc += ms;
        mono += ms;
    }

    int64_t utc = Wed(10, 0, 0);
    int64_t mono = 777;
    QuoteFeedMonitor monitor;
};

TEST_F(QuoteFeedMonitorTest, MarksAQuietFeedAndClearsTheMarkWhenReportsComeBack)
{
    ScopedTimeZone tz("CST-8");
    FeedFreshness f = monitor.Check(true);
    EXPECT_FALSE(f.received);
    EXPECT_FALSE(f.stale);
    EXPECT_EQ(FeedTooltip(f), "尚未收到行情");

    // The full reports come at once; the incremental ones are subscribed with them.
    monitor.ReportReceived(false);
    monitor.IncrementalSubscribed();
    Advance(1500);
    monitor.ReportReceived(true);
    f = monitor.Check(true);
    EXPECT_TRUE(f.received);
    EXPECT_FALSE(f.stale);
    EXPECT_EQ(FeedTooltip(f), "行情更新于 10:00:01");
    EXPECT_EQ(FeedLine(f), "行情更新于 10:00:01");

    Advance(10000);
    EXPECT_FALSE(monitor.Check(true).stale);
    Advance(1);
    f = monitor.Check(true);
    EXPECT_TRUE(f.stale);
    EXPECT_EQ(f.quietMs, 10001);
    EXPECT_EQ(FeedTooltip(f), "行情更新于 10:00:01\n交易时段内已 10 秒未收到行情推送");
    EXPECT_EQ(FeedLine(f), "行情更新于 10:00:01；交易时段内已 10 秒未收到行情推送");
    // Not logged in (the link is reconnecting): no mark.
    EXPECT_FALSE(monitor.Check(false).stale);

    // An index report is a quote report, but not the incremental feed.
    Advance(20000);
    monitor.ReportReceived(false);
    f = monitor.Check(true);
    EXPECT_TRUE(f.stale);
    EXPECT_EQ(f.quietMs, 30001);
    EXPECT_EQ(FeedTooltip(f), "行情更新于 10:00:31\n交易时段内已 30 秒未收到行情推送");

    monitor.ReportReceived(true);
    f = monitor.Check(true);
    EXPECT_FALSE(f.stale);
    EXPECT_EQ(FeedTooltip(f), "行情更新于 10:00:31");

    // The connection ends with its subscriptions; the next one has not subscribed yet.
    Advance(60000);
    EXPECT_TRUE(monitor.Check(true).stale);
    monitor.ConnectionEnded();
    EXPECT_FALSE(monitor.Check(true).stale);
    monitor.IncrementalSubscribed();
    Advance(10001);
    EXPECT_TRUE(monitor.Check(true).stale);

    // Past the close nothing is marked, and the tooltip keeps the time of the last report.
    utc = Wed(15, 0);
    f = monitor.Check(true);
    EXPECT_FALSE(f.stale);
    EXPECT_EQ(FeedTooltip(f), "行情更新于 10:00:31");
}

// The quote list closed: no incremental subscription, only the full and index reports.
TEST_F(QuoteFeedMonitorTest, TheFirstFullReportArmsTheMarkWithoutASubscription)
{
    Advance(60000);
    EXPECT_FALSE(monitor.Check(true).stale); // nothing came yet: nothing to be old
    monitor.ReportReceived(false);
    Advance(10000);
    EXPECT_FALSE(monitor.Check(true).stale);
    Advance(1);
    FeedFreshness f = monitor.Check(true);
    EXPECT_TRUE(f.stale);
    EXPECT_EQ(f.quietMs, 10001);
    // An index report keeps it fresh here.
    monitor.ReportReceived(false);
    EXPECT_FALSE(monitor.Check(true).stale);
    Advance(9000);
    monitor.ReportReceived(false);
    Advance(9000);
    EXPECT_FALSE(monitor.Check(true).stale);

    // A new connection is armed again by its own first report.
    Advance(5000);
    EXPECT_TRUE(monitor.Check(true).stale);
    monitor.ConnectionEnded();
    Advance(30000);
    EXPECT_FALSE(monitor.Check(true).stale);
    monitor.ReportReceived(false);
    Advance(10001);
    EXPECT_TRUE(monitor.Check(true).stale);
}

TEST_F(QuoteFeedMonitorTest, TheTimeShownIsTheMachinesLocalTime)
{
    utc = Wed(10, 0, 5);  // 02:00:05 UTC
    monitor.ReportReceived(true);
    const FeedFreshness f = monitor.Check(true);
    struct Case {
        const char* zone;
        const char* tooltip;
    };
    for (const Case& c : {Case{"UTC0", "行情更新于 02:00:05"}, Case{"CST-8", "行情更新于 10:00:05"},
                          Case{"EST+5EDT,M3.2.0,M11.1.0", "行情更新于 22:00:05"},
                          Case{"NPT-5:45", "行情更新于 07:45:05"}}) {
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(FeedTooltip(f), c.tooltip) << c.zone;
    }
}
