// The headless client says when the quotes last came, and that the feed went quiet while the
// market trades: against the development service, whose market is stopped and started again
// through its control interface, with the client's feed clock placed in a trading session.
// Also what it prints of a pushed pop-up whose texts are character references.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "demo_server_fixture.h"
#include "headless_child.h"
#include "link/status_text.h"

namespace {

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

const std::string kFeedLine = "[link] 行情更新于 ";
const std::string kQuiet = "秒未收到行情推送";

bool Fresh(const std::string& l)
{
    return StartsWith(l, kFeedLine) && l.find(kQuiet) == std::string::npos;
}

bool Stale(const std::string& l)
{
    return StartsWith(l, kFeedLine) && l.find("；交易时段内已 ") != std::string::npos
        && l.find(kQuiet) != std::string::npos;
}

} // namespace

TEST(HeadlessFeed, PrintsTheLastReportTimeAndAQuietFeedInTradingHours)
{
    DemoServer server({"--user", HeadlessChild::User(), "--password", HeadlessChild::Password()});
    ASSERT_TRUE(server.Start()) << server.Error();
    // A Wednesday, 10:00 in Beijing (2024-06-05 02:00 UTC); the line every 500 ms instead of
    // every minute. --top opens the quote table, which subscribes to the incremental reports.
    HeadlessChild client(server,
                         {"--top", "1", "--feed-line-ms", "500", "--clock-utc-ms", "1717552800000"}, false);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;

    const std::string loggedIn = "[link] " + LinkPaneText(true, 0);
    auto first = client.WaitFor(0, [&](const std::string& l) { return l == loggedIn; }, 30000);
    ASSERT_TRUE(first) << client.Errors().substr(0, 4000);
    auto quotes = client.WaitFor(*first, [](const std::string& l) { return StartsWith(l, "[quotes] "); }, 20000);
    ASSERT_TRUE(quotes);
    auto fresh = client.WaitFor(*quotes, Fresh, 5000);
    ASSERT_TRUE(fresh);
    // 10:00 and some seconds, Beijing time, shown in the machine's zone: the time is there.
    EXPECT_EQ(client.Poll()[*fresh].text.size(), kFeedLine.size() + 8) << client.Poll()[*fresh].text;

    // The market stops: after ten seconds without an incremental report the line says so.
    ASSERT_TRUE(server.ControlOk("market stop"));
    auto stale = client.WaitFor(*fresh, Stale, 20000);
    ASSERT_TRUE(stale) << client.Poll().back().text;

    // It starts again: the next lines are plain.
    ASSERT_TRUE(server.ControlOk("market start"));
    auto back = client.WaitFor(*stale, Fresh, 10000);
    ASSERT_TRUE(back);
    EXPECT_EQ(client.Stop(), 0);
}

// Without --top nothing subscribes to the incremental reports; the index reports alone tell
// how old the quotes are, and their silence is marked all the same.
TEST(HeadlessFeed, WithoutTheQuoteTableAQuietFeedIsMarkedToo)
{
    DemoServer server({"--user", HeadlessChild::User(), "--password", HeadlessChild::Password()});
    ASSERT_TRUE(server.Start()) << server.Error();
    HeadlessChild client(server, {"--feed-line-ms", "500", "--clock-utc-ms", "1717552800000"}, false);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    auto fresh = client.WaitFor(0, Fresh, 30000);
    ASSERT_TRUE(fresh) << client.Errors().substr(0, 4000);
    ASSERT_TRUE(server.ControlOk("market stop"));
    auto stale = client.WaitFor(*fresh, Stale, 20000);
    ASSERT_TRUE(stale) << client.Poll().back().text;
    ASSERT_TRUE(server.ControlOk("market start"));
    EXPECT_TRUE(client.WaitFor(*stale, Fresh, 10000));
    EXPECT_EQ(client.Stop(), 0);
}

TEST(HeadlessPopups, ReferencesInAPushedPopupReadAsTheirCharacters)
{
    DemoServer server({"--user", HeadlessChild::User(), "--password", HeadlessChild::Password()});
    ASSERT_TRUE(server.Start()) << server.Error();
    HeadlessChild client(server, {}, false);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    // The pop-up nodes are subscribed right after the login.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto lines = server.Control("sessions");
        if (lines.size() == 2 && std::stoi(lines[0].substr(lines[0].rfind('\t') + 1)) >= 3)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << client.Errors().substr(0, 4000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(server.ControlOk("popmsg all <?xml version=\"1.0\" encoding=\"gb2312\"?><PopMsg><Item>"
                                 "<Title>&#25552;&#37266;</Title><Content>&#28006;&#21457;&#38134;&#34892;&#x40;#$"
                                 "&#26368;&#26032;&#20215; &amp; &#x1F600;</Content></Item></PopMsg>"));
    auto popup = client.WaitFor(0, [](const std::string& l) { return StartsWith(l, "[popup] "); }, 20000);
    ASSERT_TRUE(popup) << client.Errors().substr(0, 4000);
    EXPECT_EQ(client.Poll()[*popup].text, "[popup] 提醒 — 浦发银行 — 最新价 & ?");
    EXPECT_EQ(client.Stop(), 0);
}
