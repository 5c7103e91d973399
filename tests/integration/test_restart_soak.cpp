// A service that comes and goes does not wear the client down. The headless client runs
// against the demo service while the service is killed (SIGKILL) and started again on the same
// ports 20 times, at random points: while the client waits for its login answer, right after
// a new login while the full reports are on their way, and while idle. After each restart the
// client must be back within the longest wait between its reconnection attempts (it says so on
// its link line) and receive
// quotes again; at the end its descriptors and threads are what they were after the first
// login and its resident memory has grown by less than 16 MiB.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo_server_fixture.h"
#include "headless_child.h"
#include "link/status_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between the test's reconnection attempts (60 s in the program; its first
// attempt comes at once, the second a second later).
constexpr int kReconnectMs = 2000;
// Time for a login once the link is up: the RePass page, the login packet and its answer.
constexpr int kLoginMarginMs = 1500;
constexpr int kRestarts = 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Whether the service holds a session in the given state ("connected" or "logged-in").
bool HasSession(DemoServer& server, const std::string& state)
{
    for (const std::string& line : server.Control("sessions", 2000)) {
        if (line.find('\t' + state + '\t') != std::string::npos)
            return true;
    }
    return false;
}

bool WaitForSession(DemoServer& server, const std::string& state, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (HasSession(server, state))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(RestartSoak, TheClientComesBackAfterEveryRestartAndStaysBounded)
{
    const std::vector<std::string> serverArgs = {"--user", HeadlessChild::User(), "--password",
                                                 HeadlessChild::Password(), "--tick-ms", "200"};
    DemoServer server(serverArgs);
    ASSERT_TRUE(server.Start()) << server.Error();
    HeadlessChild client(server, {"--top", "3", "--reconnect-ms", std::to_string(kReconnectMs)}, false);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;

    const std::string loggedIn = "[link] " + LinkPaneText(true, 0);
    const std::string reconnecting = "[link] " + LinkPaneText(false, 0);
    auto isLoggedIn = [&](const std::string& l) { return l == loggedIn; };
    auto isReconnecting = [&](const std::string& l) { return l == reconnecting; };
    auto isQuote = [](const std::string& l) { return StartsWith(l, "[index] "); };
    auto isTable = [](const std::string& l) { return StartsWith(l, "[quotes] "); };

    // First login, validation, the quote list opened and filled.
    auto at = client.WaitFor(0, isLoggedIn, 30000);
    ASSERT_TRUE(at) << client.Errors();
    ASSERT_TRUE(client.WaitFor(*at, isTable, 30000)) << client.Errors();
    ASSERT_TRUE(client.WaitFor(*at, isQuote, 10000)) << client.Errors();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const HeadlessChild::ProcStats before = client.Stats();
    ASSERT_GT(before.fds, 0);

    std::mt19937 random(std::random_device{}());
    std::vector<long> recoveries;
    const char* const points[] = {"mid-login", "mid-full-report", "idle"};
    for (int round = 0; round < kRestarts; ++round) {
        const char* point = points[random() % 3];
        SCOPED_TRACE(std::string("restart ") + std::to_string(round + 1) + " " + point);
        const size_t mark = client.Poll().size();
        if (std::string(point) == "mid-login") {
            // The service takes the next login but never answers it; the kill comes while the
            // client waits for the answer.
            ASSERT_TRUE(server.ControlOk("logins off"));
            ASSERT_TRUE(server.ControlOk("drop-all"));
            ASSERT_TRUE(client.WaitFor(mark, isReconnecting, 5000));
            ASSERT_TRUE(WaitForSession(server, "connected", kReconnectMs * 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 300));
        } else if (std::string(point) == "mid-full-report") {
            // A new login is followed at once by the full reports of both markets.
            ASSERT_TRUE(server.ControlOk("drop-all"));
            ASSERT_TRUE(client.WaitFor(mark, isReconnecting, 5000));
            ASSERT_TRUE(WaitForSession(server, "logged-in", kReconnectMs * 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
        }
        const size_t killedAt = client.Poll().size();
        ASSERT_TRUE(server.Restart()) << server.Error();
        const auto up = Clock::now();
        auto back = client.WaitFor(killedAt, isLoggedIn, kReconnectMs * 5);
        ASSERT_TRUE(back) << "the client did not come back (running: " << client.Running()
                          << "); what it printed since the kill:\n"
                          << client.LinesFrom(killedAt) << "its standard error:\n" << client.Errors();
        const long recovery = Ms(client.Poll()[*back].seen - up);
        recoveries.push_back(recovery);
        EXPECT_LE(recovery, kReconnectMs + kLoginMarginMs);
        ASSERT_TRUE(client.WaitFor(*back, isQuote, 10000)) << "no quotes after the restart";
    }

    // Idle once more, then the same state as after the first login.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(client.Running()) << client.Errors();
    HeadlessChild::ProcStats after = client.Stats();
    // A descriptor or thread of a request in flight may still be closing: look again briefly.
    for (int i = 0; i < 20 && (after.fds != before.fds || after.threads != before.threads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = client.Stats();
    }
    std::sort(recoveries.begin(), recoveries.end());
    long sum = 0;
    for (long r : recoveries)
        sum += r;
    std::printf("[soak] %d restarts, recovery after the service was back: min %ld ms, median %ld ms, "
                "max %ld ms, mean %ld ms (longest wait between attempts %d ms)\n",
                kRestarts, recoveries.front(), recoveries[recoveries.size() / 2], recoveries.back(),
                sum / static_cast<long>(recoveries.size()), kReconnectMs);
    std::printf("[soak] after the first login: %d fds, %d threads, %ld KiB resident; after %d "
                "restarts: %d fds, %d threads, %ld KiB resident (%+ld KiB)%s\n",
                before.fds, before.threads, before.rssKb, kRestarts, after.fds, after.threads,
                after.rssKb, after.rssKb - before.rssKb,
                kSanitized ? " [sanitized build: memory held by the sanitizer's quarantine]" : "");
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    // Under AddressSanitizer freed memory is held back in quarantine, so resident memory says
    // nothing there; leaks are what its leak check at exit finds.
    if (!kSanitized) {
        EXPECT_LT(after.rssKb - before.rssKb, 16 * 1024);
    }
    EXPECT_EQ(client.Stop(), 0) << client.Errors();
}

} // namespace
