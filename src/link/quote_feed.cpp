/*
 * Judges whether market quotes are still flowing, from the times of past reports, and words the
 * result for display. The link's events store time marks in separate atomics; Check loads them,
 * picks the pair that applies and hands it to FeedIsStale. Wall time serves the session test and
 * the displayed time, monotonic time the length of the silence. The text functions work on the
 * FeedFreshness snapshot alone and read no monitor state.
 */
#include "link/quote_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "market/trading_hours.h"

FeedClock FeedClock::System()
{
    return {[] {
                return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
            },
            [] {
                return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count());
            }};
}

bool FeedIsStale(bool logined, int64_t nowUtcMs, int64_t nowMonotonicMs, int64_t subscribedMs,
                 int64_t lastIncrementalMs, int64_t* quietMs)
{
    // The early returns leave *quietMs unwritten, so the caller has to initialise it; Check relies
    // on the zero default in FeedFreshness.
    if (!logined || subscribedMs < 0)
        return false;
    const int64_t inSession = TradingSessionElapsedMs(nowUtcMs);
    if (inSession < 0)
        return false;
    // Reports of an earlier session, and the wait for the first one after subscribing, do not
    // count against this one.
    const int64_t since = std::max(subscribedMs, lastIncrementalMs);
    // The silence is capped by the session's age: 60 s since the last mark but 4 s into the
    // session gives 4000, which is not stale.
    const int64_t quiet = std::min(nowMonotonicMs - since, inSession);
    if (quietMs != nullptr)
        *quietMs = quiet;
    // Exactly 10000 ms is still fresh, 10001 is stale.
    return quiet > kFeedStaleAfterMs;
}

QuoteFeedMonitor& QuoteFeedMonitor::GetInstance()
{
    static QuoteFeedMonitor instance;
    return instance;
}

QuoteFeedMonitor::QuoteFeedMonitor() : m_clock(FeedClock::System()) {}

void QuoteFeedMonitor::SetClock(FeedClock clock)
{
    std::lock_guard lock(m_clockLock);
    m_clock = std::move(clock);
}

void QuoteFeedMonitor::Now(int64_t& utcMs, int64_t& monotonicMs) const
{
    // Both times come from the same clock even if SetClock runs meanwhile. The clock functions run
    // with the lock held, so they must not call back into SetClock or Now.
    std::lock_guard lock(m_clockLock);
    utcMs = m_clock.utcMs();
    monotonicMs = m_clock.monotonicMs();
}

void QuoteFeedMonitor::ReportReceived(bool incremental)
{
    int64_t utc = 0, mono = 0;
    Now(utc, mono);
    m_lastReportUtc.store(utc);
    // Stored after the report time, while Check loads the flag first: a reader that sees true also
    // finds a time.
    m_received.store(true);
    m_lastReport.store(mono);
    // The first report of a connection arms the mark, so that a link whose incremental
    // reports nobody subscribed (the quote list closed) still says how old its quotes are.
    int64_t unarmed = -1;
    // The exchange succeeds only while the mark is -1, so later reports of the connection leave it
    // alone.
    m_firstReport.compare_exchange_strong(unarmed, mono);
    if (incremental)
        m_lastIncremental.store(mono);
}

void QuoteFeedMonitor::IncrementalSubscribed()
{
    int64_t utc = 0, mono = 0;
    Now(utc, mono);
    m_subscribed.store(mono);
}

void QuoteFeedMonitor::ConnectionEnded()
{
    // Both marks are disarmed, but the report times stay, so the text can still tell when the last
    // quotes came.
    m_subscribed.store(-1);
    m_firstReport.store(-1);
}

FeedFreshness QuoteFeedMonitor::Check(bool logined) const
{
    int64_t utc = 0, mono = 0;
    Now(utc, mono);
    FeedFreshness f;
    f.received = m_received.load();
    f.lastReportUtcMs = m_lastReportUtc.load();
    // Subscribed, the incremental feed is what must keep coming; otherwise any report (the
    // index reports keep coming while the quote list is closed).
    const int64_t subscribed = m_subscribed.load();
    if (subscribed >= 0)
        f.stale = FeedIsStale(logined, utc, mono, subscribed, m_lastIncremental.load(), &f.quietMs);
    else
        f.stale = FeedIsStale(logined, utc, mono, m_firstReport.load(), m_lastReport.load(), &f.quietMs);
    // FeedIsStale writes the silence for a fresh feed too; the field is to mean something only
    // together with stale.
    if (!f.stale)
        f.quietMs = 0;
    return f;
}

namespace {

std::string LastReportText(const FeedFreshness& f)
{
    if (!f.received)
        return "尚未收到行情";
    const int64_t ms = f.lastReportUtcMs;
    // Rounds down for times before the epoch as well: -1 ms gives (-1 - 999) / 1000 = -1, where
    // plain division would give 0.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("行情更新于 ") + buf;
}

} // namespace

std::string FeedStaleReason(const FeedFreshness& f)
{
    return "交易时段内已 " + std::to_string(f.quietMs / 1000) + " 秒未收到行情推送";
}

std::string FeedTooltip(const FeedFreshness& f)
{
    std::string text = LastReportText(f);
    if (f.stale)
        text += "\n" + FeedStaleReason(f);
    return text;
}

std::string FeedLine(const FeedFreshness& f)
{
    std::string text = LastReportText(f);
    if (f.stale)
        text += "；" + FeedStaleReason(f);
    return text;
}
