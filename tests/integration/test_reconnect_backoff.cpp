// How soon the headless client gets a lost link back, against the development service: a
// dropped link (as a server restart or a network blip does it) with the program's own
// schedule, and a service that stays down for three minutes, on a schedule forty times faster
// than the program's (waits from 25 ms doubling to a 1.5 s cap instead of 1 s to 60 s) so the
// test takes seconds; the schedule's own table is in the unit tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo_server_fixture.h"
#include "headless_child.h"
#include "link/status_text.h"

namespace {

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

class ReconnectBackoff : public ::testing::Test {
protected:
    void StartClient(std::vector<std::string> extra)
    {
        ASSERT_TRUE(server.Start()) << server.Error();
        extra.insert(extra.begin(), {"--top", "3"});
        client = std::make_unique<HeadlessChild>(server, extra, true);
        std::string error;
        ASSERT_TRUE(client->Start(&error)) << error;
        auto at = client->WaitFor(0, isLoggedIn, 30000);
        ASSERT_TRUE(at) << client->Errors();
        ASSERT_TRUE(client->WaitFor(*at, isQuote, 10000)) << client->Errors();
    }

    // Waits for the client to say it is logged in again after line `from`, then for a quote
    // after that; when it saw the login, or nothing.
    std::optional<Clock::time_point> BackAndReceiving(size_t from, int timeoutMs)
    {
        auto back = client->WaitFor(from, isLoggedIn, timeoutMs);
        if (!back)
            return std::nullopt;
        auto quote = client->WaitFor(*back + 1, isQuote, timeoutMs);
        if (!quote)
            return std::nullopt;
        return client->Poll()[*quote].seen;
    }

    // A client on a fast schedule (waits from 25 ms up to `capMs`) whose login has held, then
    // the RePass page refuses its password and its link is dropped; `mark` is the first line
    // printed after.
    void DropWithRePassRefused(int capMs, size_t& mark)
    {
        ASSERT_NO_FATAL_FAILURE(StartClient({"--reconnect-ms", std::to_string(capMs), "--reconnect-base-ms", "25"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(capMs + 500));
        mark = client->Poll().size();
        ASSERT_TRUE(server.ControlOk(std::string("refuse-password ") + HeadlessChild::Password()));
        ASSERT_TRUE(server.ControlOk("drop-all"));
    }

    int Attempts(size_t fromStderrChars)
    {
        const std::string log = client->Errors().substr(fromStderrChars);
        int n = 0;
        for (size_t at = log.find("ReConnet"); at != std::string::npos; at = log.find("ReConnet", at + 1))
            ++n;
        return n;
    }

    DemoServer server{{"--user", HeadlessChild::User(), "--password", HeadlessChild::Password(), "--tick-ms", "100"}};
    std::unique_ptr<HeadlessChild> client;
    const std::string loggedIn = "[link] " + LinkPaneText(true, 0);
    std::function<bool(const std::string&)> isLoggedIn = [this](const std::string& l) { return l == loggedIn; };
    std::function<bool(const std::string&)> isQuote = [](const std::string& l) { return StartsWith(l, "[index] "); };
};

TEST_F(ReconnectBackoff, ADroppedLinkIsBackAndReceivingWithinFiveSeconds)
{
    StartClient({});
    // The second drop comes soon after the first login again: the back-off goes on from where
    // it was (about a second) rather than at once.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const size_t mark = client->Poll().size();
        const auto dropped = Clock::now();
        ASSERT_TRUE(server.ControlOk("drop-all"));
        auto at = BackAndReceiving(mark, 10000);
        ASSERT_TRUE(at) << client->Errors();
        const long ms = Ms(*at - dropped);
        std::printf("[reconnect] headless client: drop %d back and receiving after %ld ms\n", round, ms);
        EXPECT_LE(ms, 5000);
        if (round == 2)
            EXPECT_GE(ms, 800); // the second wait of the schedule, at its shortest
    }
}

TEST_F(ReconnectBackoff, AServiceDownForThreeMinutesIsBackWithinOneCap)
{
    constexpr int kCapMs = 1500;           // 60 s / 40
    constexpr int kDownMs = 180000 / 40;   // three minutes / 40
    constexpr int kLoginMarginMs = 1500;   // the RePass page, the login packet and its answer
    StartClient({"--reconnect-ms", std::to_string(kCapMs), "--reconnect-base-ms", "25"});
    std::this_thread::sleep_for(std::chrono::milliseconds(kCapMs + 500)); // the login has held

    const size_t mark = client->Poll().size();
    const size_t stderrMark = client->Errors().size();
    ASSERT_TRUE(server.ControlOk("listen off"));
    std::this_thread::sleep_for(std::chrono::milliseconds(kDownMs));
    // Attempts while it was down: the first ones close together, then a cap apart; never the
    // tenth, which ends the reconnection (it comes 4.86 s after the loss at the earliest).
    const int whileDown = Attempts(stderrMark);
    ASSERT_TRUE(server.ControlOk("listen on"));
    const auto up = Clock::now();
    EXPECT_GE(whileDown, 7);
    EXPECT_LE(whileDown, 9);

    auto back = client->WaitFor(mark, isLoggedIn, kCapMs + kLoginMarginMs + 3000);
    ASSERT_TRUE(back) << client->Errors();
    const long ms = Ms(client->Poll()[*back].seen - up);
    std::printf("[reconnect] service down %d ms (3 min / 40): %d attempts meanwhile, logged in %ld ms after "
                "it was back (cap %d ms)\n", kDownMs, whileDown, ms, kCapMs);
    EXPECT_LE(ms, kCapMs + kLoginMarginMs);
    EXPECT_TRUE(client->WaitFor(*back, isQuote, 10000)) << client->Errors();
    EXPECT_EQ(client->Errors().find("与服务器的连接已断开，请检查您的网络！"), std::string::npos);
}

// A service that comes back with its quote port before its web pages: the RePass page fails
// on the first attempts (the second failure says so in a message), and the client keeps going
// and is back once the page answers.
TEST_F(ReconnectBackoff, ARePassPageDownWhileReconnectingIsRiddenOut)
{
    constexpr int kCapMs = 1500;
    constexpr int kLoginMarginMs = 1500;
    size_t mark = 0;
    ASSERT_NO_FATAL_FAILURE(DropWithRePassRefused(kCapMs, mark));
    const std::string webFailed = "[message] 连接到Web服务器失败！请重试。";
    auto failed = client->WaitFor(mark, [&](const std::string& l) { return l == webFailed; }, 10000);
    ASSERT_TRUE(failed) << client->Errors();
    // A later attempt fails the same way.
    ASSERT_TRUE(client->WaitFor(*failed + 1, [&](const std::string& l) { return l == webFailed; }, 10000))
        << client->Errors();
    ASSERT_TRUE(server.ControlOk(std::string("accept-password ") + HeadlessChild::Password()));
    const auto up = Clock::now();

    auto back = client->WaitFor(mark, isLoggedIn, kCapMs + kLoginMarginMs + 3000);
    ASSERT_TRUE(back) << "running: " << client->Running() << "; since the drop:\n" << client->LinesFrom(mark);
    std::printf("[reconnect] RePass page down while reconnecting: logged in %ld ms after it answered\n",
                Ms(client->Poll()[*back].seen - up));
    EXPECT_TRUE(client->WaitFor(*back, isQuote, 10000)) << client->Errors();
}

// Every attempt fails on the RePass page until reconnection has no attempt left: the headless
// client, which has no one to ask for a new login, ends with the last failure's message.
TEST_F(ReconnectBackoff, AReconnectionThatGivesUpEndsTheHeadlessClient)
{
    size_t mark = 0;
    ASSERT_NO_FATAL_FAILURE(DropWithRePassRefused(500, mark));
    ASSERT_EQ(client->WaitForExit(20000), 1) << client->LinesFrom(mark);
    // Ten attempts, each with its retry on the next web domain; the last one's failure ends it.
    EXPECT_EQ(Attempts(0), 10);
    EXPECT_EQ(client->Poll().back().text, "[message] 连接到Web服务器失败！请重试。");
}

} // namespace
