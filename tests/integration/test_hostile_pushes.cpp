// Hostile pushes through the demo service's control interface: a settings or pop-up node of
// 64 MiB, nested 100,000 deep, with an entity expansion, or with bytes that are no GBK text.
// The client refuses what is over its caps with a diagnostic line, keeps its settings, and
// stays responsive: quotes keep arriving after each push.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo_server_fixture.h"
#include "headless_child.h"
#include "link/status_text.h"

namespace {

using Clock = std::chrono::steady_clock;

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Waits for `text` in the client's diagnostic lines after byte `from` of them.
bool WaitForError(HeadlessChild& client, size_t from, const std::string& text, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string errors = client.Errors();
        if (errors.size() > from && errors.find(text, from) != std::string::npos)
            return true;
        if (Clock::now() >= deadline || !client.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(HostilePushes, RefusedWithALineSettingsKeptQuotesGoOn)
{
    DemoServer server({"--user", HeadlessChild::User(), "--password", HeadlessChild::Password(),
                       "--tick-ms", "200"});
    ASSERT_TRUE(server.Start()) << server.Error();
    HeadlessChild client(server, {"--top", "3"}, true);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;

    const std::string loggedIn = "[link] " + LinkPaneText(true, 0);
    auto isQuote = [](const std::string& l) { return StartsWith(l, "[index] "); };
    auto first = client.WaitFor(0, [&](const std::string& l) { return l == loggedIn; }, 30000);
    ASSERT_TRUE(first) << client.Errors().substr(0, 4000);
    ASSERT_TRUE(client.WaitFor(*first, isQuote, 10000));
    // The settings the client pushed to itself after its login are in place by now.
    ASSERT_TRUE(WaitForError(client, 0, "RequestSettings", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string settingsPath = server.ProgramDir() + "/Settings.xml";
    const std::string settings = ReadFile(settingsPath);
    ASSERT_NE(settings.find("<Settings>"), std::string::npos);

    struct Case {
        const char* command;
        const char* line; // the client's refusal; nullptr where no cap applies yet
    };
    // The pop-up documents reach the router, which hands them to the pop-up manager; its
    // parser and caps come with the pop-up messages and are tested there.
    const Case cases[] = {
        {"hostile settings big", "Pushed settings document ignored: 67108794 bytes, over the 4194304"},
        {"hostile settings deep", "Pushed settings document ignored: its elements nest 100001 deep, over 32."},
        {"hostile settings entity",
         "Pushed settings document ignored: it has a document type declaration (entities are not expanded)."},
        {"hostile settings badgbk", "Pushed settings document ignored: it is not valid gb2312 text."},
        {"hostile popmsg big", nullptr},
        {"hostile popmsg deep", nullptr},
        {"hostile popmsg entity", nullptr},
        {"hostile popmsg badgbk", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const size_t errorsFrom = client.Errors().size();
        const size_t mark = client.Poll().size();
        const auto pushed = Clock::now();
        const std::vector<std::string> answer = server.Control(c.command, 60000);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer.back().rfind("OK sessions=1 ", 0), 0u) << answer.back();
        if (c.line != nullptr)
            EXPECT_TRUE(WaitForError(client, errorsFrom, c.line, 30000)) << "no refusal line";
        else
            EXPECT_TRUE(WaitForError(client, errorsFrom, "接收到弹窗消息！", 30000)) << "not routed";
        // Still responsive: the next quotes arrive.
        auto next = client.WaitFor(mark, isQuote, 30000);
        ASSERT_TRUE(next) << "no quotes after the push";
        std::printf("[hostile] %-26s quotes again %ld ms after the push\n", c.command,
                    static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          client.Poll()[*next].seen - pushed)
                                          .count()));
        EXPECT_EQ(ReadFile(settingsPath), settings) << "the settings changed";
        ASSERT_TRUE(client.Running());
    }
    // Still the same session: none of the pushes cost the link.
    const std::string errors = client.Errors();
    EXPECT_EQ(errors.find("数据流损坏"), std::string::npos);
    EXPECT_EQ(client.Stop(), 0);
}

} // namespace
