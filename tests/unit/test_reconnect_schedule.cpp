// The reconnection schedule of the session control: when each attempt comes after a lost
// link, how far the jitter moves it, the cap, the limit, and when a new outage starts afresh.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "login/login_logic.h"
#include "login/reconnect_schedule.h"

namespace {

// A draw as close to 1 as a double below it gets: the shortest wait.
constexpr double kTop = 0.9999999999;

TEST(ReconnectSchedule, AttemptsOfTheProgramsSchedule)
{
    const ReconnectSchedule s;
    EXPECT_EQ(s.maxAttempts, 10);
    // attempt, longest wait (draw 0), shortest wait (draw near 1): 1, 2, 4 ... s less at most a fifth.
    struct Row {
        int attempt;
        int longestMs;
        int shortestMs;
    } const rows[] = {
        {1, 0, 0},          {2, 1000, 800},     {3, 2000, 1600},    {4, 4000, 3200},
        {5, 8000, 6400},    {6, 16000, 12800},  {7, 32000, 25600},  {8, 60000, 48000},
        {9, 60000, 48000},  {10, 60000, 48000}, {11, 60000, 48000}, {40, 60000, 48000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.attempt);
        EXPECT_EQ(ReconnectDelayMs(s, r.attempt, 0.0), r.longestMs);
        EXPECT_EQ(ReconnectDelayMs(s, r.attempt, kTop), r.shortestMs);
        EXPECT_EQ(ReconnectDelayMs(s, r.attempt, 0.5), r.longestMs - r.longestMs / 10);
        // Draws outside [0, 1) stay inside the bounds.
        EXPECT_EQ(ReconnectDelayMs(s, r.attempt, -3.0), r.longestMs);
        EXPECT_EQ(ReconnectDelayMs(s, r.attempt, 7.0), r.shortestMs);
    }
    EXPECT_EQ(ReconnectDelayMs(s, 0, 0.0), 0);
    EXPECT_EQ(ReconnectDelayMs(s, -5, 0.0), 0);
}

TEST(ReconnectSchedule, TenAttemptsSpanMoreThanThreeMinutesAndLessThanFive)
{
    // Attempt times after the loss, with every wait at its shortest and at its longest. A
    // service back within three minutes always has an attempt left within one cap of its
    // return; the last attempt comes long before the old ten minutes.
    const ReconnectSchedule s;
    for (double draw : {0.0, kTop}) {
        std::vector<int64_t> at;
        int64_t t = 0;
        for (int a = 1; a <= s.maxAttempts; ++a) {
            t += ReconnectDelayMs(s, a, draw);
            at.push_back(t);
        }
        SCOPED_TRACE(draw);
        EXPECT_EQ(at[0], 0);
        if (draw == 0.0) {
            EXPECT_EQ(at, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000, 63000, 123000, 183000, 243000}));
        } else {
            EXPECT_EQ(at, (std::vector<int64_t>{0, 800, 2400, 5600, 12000, 24800, 50400, 98400, 146400, 194400}));
        }
        EXPECT_GT(at.back(), 180000);
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_LE(at[i] - at[i - 1], s.capMs);
    }
}

TEST(ReconnectSchedule, JitterSpreadsWaitsOverAFifthOfEach)
{
    // Subscribers that lost the service at the same moment draw differently: their fourth
    // attempt falls anywhere within 1.4 s, their ninth within 36.6 s.
    const ReconnectSchedule s;
    std::set<int> fourth, ninth;
    for (int i = 0; i < 100; ++i) {
        const double draw = i / 100.0;
        int64_t t4 = 0, t9 = 0;
        for (int a = 1; a <= 9; ++a) {
            (a <= 4 ? t4 : t9) += ReconnectDelayMs(s, a, draw);
        }
        fourth.insert(static_cast<int>(t4));
        ninth.insert(static_cast<int>(t4 + t9));
    }
    EXPECT_EQ(fourth.size(), 100u);
    EXPECT_GE(*fourth.begin(), 5600);
    EXPECT_LE(*fourth.rbegin(), 7000);
    EXPECT_GT(*fourth.rbegin() - *fourth.begin(), 1300);
    EXPECT_GT(*ninth.rbegin() - *ninth.begin(), 36000);
}

TEST(ReconnectSchedule, InjectedPeriodsForTests)
{
    // A test's cap below the base: every wait after the first attempt is the cap (what the
    // restart soak's 2 s and the windowed client tests' 300 ms mean).
    ReconnectSchedule small;
    small.capMs = 300;
    for (int a = 2; a <= 12; ++a) {
        EXPECT_EQ(ReconnectDelayMs(small, a, 0.0), 300) << a;
        EXPECT_EQ(ReconnectDelayMs(small, a, kTop), 240) << a;
    }
    // A schedule scaled down forty times: 25 ms doubling to a 1.5 s cap.
    ReconnectSchedule scaled;
    scaled.baseMs = 25;
    scaled.capMs = 1500;
    std::vector<int> waits;
    for (int a = 1; a <= 10; ++a)
        waits.push_back(ReconnectDelayMs(scaled, a, 0.0));
    EXPECT_EQ(waits, (std::vector<int>{0, 25, 50, 100, 200, 400, 800, 1500, 1500, 1500}));
    // Nothing overflows when the cap is huge and the attempts many.
    ReconnectSchedule huge;
    huge.capMs = 2000000000;
    EXPECT_EQ(ReconnectDelayMs(huge, 1000, 0.0), 2000000000);
    EXPECT_EQ(ReconnectDelayMs(huge, 20, 0.0), 1000 << 18);

    // The session control takes its cap and base from its timings.
    SessionTimings t;
    EXPECT_EQ(t.reconnectMs, 60000);
    EXPECT_EQ(t.reconnectBaseMs, 1000);
}

TEST(ReconnectSchedule, ALoginThatDidNotHoldContinuesTheBackOff)
{
    const ReconnectSchedule s;
    struct Row {
        int previousStep;
        int64_t heldMs;
        int startStep;
    } const rows[] = {
        {0, 0, 0},           // the first loss: the first attempt at once
        {3, 0, 3},           // lost before the login was accepted: the same outage
        {3, 59999, 3},       // a login that held less than the cap
        {3, 60000, 0},       // held long enough: a new outage starts at once
        {7, 3600000, 0},
        {25, 10, 10},        // the step stops at the limit (the wait is the cap by then)
        {-2, 10, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReconnectStartStep(s, r.previousStep, r.heldMs), r.startStep) << r.previousStep << " " << r.heldMs;
    // A service that takes logins and drops them at once: the waits between the rounds grow to
    // the cap instead of an attempt at once every time.
    int step = 0;
    std::vector<int> firstWaits;
    for (int round = 0; round < 9; ++round) {
        step = ReconnectStartStep(s, step, 200);
        firstWaits.push_back(ReconnectDelayMs(s, step + 1, 0.0));
        ++step; // the attempt that logged in again
    }
    EXPECT_EQ(firstWaits, (std::vector<int>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
}

} // namespace
