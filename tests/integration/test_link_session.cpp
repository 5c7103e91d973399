/*
 * Drives a quote link on its own thread over loopback sockets and checks the packets it sends, the
 * settings and store values it changes and the status messages it raises. This thread plays both
 * remote ends: it serves the RePass page and answers the login, kick, heartbeat and sign-off
 * exchanges with hand-built packets. A login runs in a fixed order: connect, fetch the page, send
 * the login packet, receive the answer, then request the settings node. Since the peer lives on
 * this thread, tests wait by pumping, and they take counts before an action so that the change
 * they wait for belongs to that action.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/hq_manager.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link/packets.h"
#include "link_peer.h"
#include "market/code_table.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "test_paths.h"

namespace {

// An accepted login needs a token of exactly these 32 characters; the refusal test cuts one off or
// adds one to get the unusable lengths 31 and 33.
const std::string kToken = "0123456789abcdef0123456789ABCDEF";

// A link on its own thread, a quote-server peer and a RePass page server on this thread, and
// settings read from a Settings.xml that points the web domain at the page server.
class LinkSession : public ::testing::Test {
protected:
    // Settings must be on disk before Load reads them, and the owner, login state, clock and store
    // are attached before a test creates the first socket, so that no event arrives without its
    // receiver.
    void SetUp() override
    {
        // Virtual call: a derived fixture's override runs here, which is how it puts its own files
        // in the folder before the settings are loaded.
        WriteSettings();
        ASSERT_TRUE(settings.Load());
        ASSERT_TRUE(settings.SelectServer());
        NodeConsumers consumers;
        consumers.settings = &settings;
        consumers.hub = &hub;
        consumers.codeTable = &codes;
        consumers.indexStore = &indexes;
        link = std::make_unique<LinkOnThread>(consumers);
        link->link->SetOwner(&owner);
        link->link->SetMainFrame(&mainFrame);
        link->link->SetLoginState(&state);
        link->link->SetUi(&ui);
        // The link takes its time from this atomic, so a test can jump by minutes, or across the
        // 32-bit wrap, without waiting.
        link->link->SetClock([this] { return clock.load(); });
        link->link->SetUserStore(&store);
        link->link->SetRePassTimeoutMs(5000);
        state.SetUser("alice");
    }

    // The default argument belongs to this declaration, so the call in SetUp passes an empty
    // string even when an override runs. An empty value writes no zbinfo.dat, which leaves the
    // session without an install tag.
    virtual void WriteSettings(const std::string& zbinfo = {})
    {
        WriteFile(dir.File("Settings.xml"),
                  "<Settings><Server><Item Port=\"1\">127.0.0.1</Item></Server><Domain>" +
                      pages.Base() + "</Domain></Settings>");
        if (!zbinfo.empty())
            WriteFile(dir.File("zbinfo.dat"), zbinfo);
    }

    // Creates the socket and connects to the peer; true once both sides see the connection.
    bool Connect()
    {
        // Both counts are taken before connecting and compared as "one more", because several
        // tests connect repeatedly on the same link and peer.
        const size_t connected = Status(LINK_CONNECTED);
        const int accepted = peer.accepted;
        link->Run([this] {
            link->link->CreateSocket();
            link->link->Connect("127.0.0.1", peer.Port());
        });
        return WaitUntil([&] {
            return Status(LINK_CONNECTED) == connected + 1 && peer.accepted == accepted + 1 &&
                   peer.Connected();
        });
    }

    // Connects and logs in with an accepted answer; true once the settings request that
    // follows an accepted login has arrived.
    bool LogIn()
    {
        pages.SetPage("<body><div>RP-1</div></body>");
        if (!Connect())
            return false;
        // Taken after Connect and before the login is posted, so the next packet to arrive can
        // only be the login request.
        const size_t before = peer.packets.size();
        const size_t accepted = Status(LINK_LOGIN_OK);
        // Posted rather than run to completion, so that this thread goes on to WaitUntil and can
        // serve the page that the login fetches first.
        link->Post([this] { link->link->LoginToServer("alice", "secret"); });
        if (!WaitUntil([&] { return peer.packets.size() == before + 1; }))
            return false;
        peer.Send(BuildLoginAnswer(1, kToken));
        if (!WaitUntil([&] { return Status(LINK_LOGIN_OK) == accepted + 1; }))
            return false;
        // The fake state is not updated by the link, so the fixture raises the flag that the real
        // login logic would own. The heartbeat check depends on it: with the flag down it does
        // nothing.
        state.logined = true;
        // Waits for the request itself and not just the status, so callers may clear peer.packets
        // without a late settings request slipping into their counts. An install tag behind it
        // does no harm, since it is not a node request.
        return WaitUntil([&] {
            const auto requests = peer.Requests();
            return !requests.empty() && requests.back() == "102 Root\\System\\Settings.xml";
        });
    }

    size_t Status(LinkStatus code) const
    {
        // Adds the comparison as 0 or 1. Both the message id and the code must match, so other
        // messages in the owner's log are not counted.
        size_t n = 0;
        for (const auto& e : owner.entries)
            n += e.id == WMU_LINK_STATUS && e.wParam == code;
        return n;
    }

    // Declared first because the environment overrides and the store build their paths from it,
    // and therefore destroyed last.
    TempDir dir;
    ScopedEnv programDir{"QUORVEX_PROGRAM_DIR", dir.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config")};
    PageServer pages;
    QuotePeer peer;
    CSettings settings;
    CHQManager hub;
    CCodeTable codes;
    IndexStore indexes;
    UserStore store{dir.File("store")};
    MessageLog owner;
    MessageLog mainFrame;
    FakeLoginState state;
    CollectingUi ui;
    std::atomic<uint32_t> clock{1000};
    // Declared last so that it is destroyed first: the link thread ends while the settings, hub,
    // logs and store it points to still exist.
    std::unique_ptr<LinkOnThread> link;
};

} // namespace

TEST_F(LinkSession, ConnectSetsLastBeatAndFailureIsReported)
{
    // Set before connecting, so that 4242 in LastBeat can only have been taken from the clock at
    // the connection.
    clock = 4242;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(link->link->LastBeat(), 4242u);

    // Port 0 lets the system choose a free port; closing the listener again leaves a port that
    // refuses the connection.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = closed.serverPort();
    closed.close();
    link->Run([&] {
        link->link->CreateSocket();
        link->link->Connect("127.0.0.1", port);
    });
    EXPECT_TRUE(WaitUntil([&] { return Status(LINK_CONNECT_FAILED) == 1; }));
    EXPECT_EQ(Status(LINK_LOST), 0u); // closing the old socket ourselves raised no close event
}

TEST_F(LinkSession, AcceptedLoginStoresTokenAndRequestsSettings)
{
    // Two div elements show that the first one supplies the value: the login packet must carry
    // RP-77, not "second".
    pages.SetPage("<body><div>RP-77</div><div>second</div></body>");
    ASSERT_TRUE(Connect());
    // The password is escaped byte by byte in GBK. The last two bytes come out as %D6%D0, where a
    // UTF-8 conversion would give three escapes; the at sign, space and ampersand become %40, %20
    // and %26.
    link->Post([this] { link->link->LoginToServer("alice", "p@ss word&\xD6\xD0"); });
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 1; }));
    ASSERT_EQ(pages.requestLines.size(), 1u);
    EXPECT_EQ(pages.requestLines[0],
              "GET /Nuvaro/Track/RePass.aspx?pwd=p%40ss%20word%26%D6%D0&param=param HTTP/1.1");
    LoginRequest login;
    ASSERT_TRUE(ReadLoginPacket(peer.packets[0], login));
    EXPECT_EQ(login.user, "alice");
    EXPECT_EQ(login.rePass, "RP-77");
    EXPECT_EQ(login.buildNumber, settings.BuildNumber());

    peer.Send(BuildLoginAnswer(1, kToken));
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOGIN_OK) == 1 && peer.packets.size() == 2; }));
    // Leaves time for an unwanted third packet to arrive; without it the next check could pass too
    // early.
    Pump(100);
    // No install tag in this folder: the settings request is the only packet after login.
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{"102 Root\\System\\Settings.xml"});
    std::string token;
    link->Run([&] { token = settings.SessionToken(); });
    EXPECT_EQ(token, kToken);
    EXPECT_TRUE(peer.Connected());
}

// The same session with an install tag on disk. The override ignores its argument and hands the
// base a 16-byte record: byte 0 is 1, the tag fills bytes 4 to 9, and the remaining bytes stay
// zero.
class LinkSessionWithTag : public LinkSession {
protected:
    void WriteSettings(const std::string&) override
    {
        std::string zbinfo(16, '\0');
        zbinfo[0] = 1;
        // Replaces six bytes with six, so the record keeps its length of 16.
        zbinfo.replace(4, 6, "TAG-42");
        LinkSession::WriteSettings(zbinfo);
    }
};

TEST_F(LinkSessionWithTag, InstallTagFollowsTheSettingsRequest)
{
    ASSERT_TRUE(LogIn());
    // LogIn returns once the settings request is there, and the tag may still be on its way, so
    // the third packet needs its own wait.
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 3; }));
    EXPECT_EQ(peer.Datatypes(), (std::vector<int32_t>{DT_LOGIN, DT_NODE, DT_INSTALL_TAG}));
    std::string user, tag;
    ASSERT_TRUE(ReadInstallTag(peer.packets[2], user, tag));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(tag, "TAG-42");
}

// Four answers that must end in a refused login: one refusal with a reason and three answers that
// cannot be used. Each must also close the link, drop the guest flag and raise no lost-link
// status, because the client closes the connection itself.
TEST_F(LinkSession, RefusedAndUnusableAnswersCloseTheLink)
{
    struct Case {
        std::string answer;
        // 1 when the server refused and gave a reason, 0 when the answer was unusable. The login
        // logic reads this difference to decide what to try next.
        intptr_t lParam;
        std::string message;
    } cases[] = {
        {BuildLoginAnswer(0, Utf8ToGbk("密码错误")), 1, "登录失败！密码错误"},
        {BuildLoginAnswer(1, kToken.substr(1)), 0, "登录失败！请重试。"},  // 31 characters
        {BuildLoginAnswer(1, kToken + "X"), 0, "登录失败！请重试。"},      // 33 characters
        {BuildHeartbeat().replace(8, 1, 1, char(DT_LOGIN)), 0, "登录失败！请重试。"}, // no result
    };
    for (const auto& c : cases) {
        // Cleared per case so that a status count of 1 means this case and not an earlier one.
        owner.entries.clear();
        // Raised on purpose, so that finding it down at the end proves that the refusal lowered
        // it.
        state.guest = true;
        pages.SetPage("<body><div>RP</div></body>");
        ASSERT_TRUE(Connect());
        const size_t before = peer.packets.size();
        link->Post([this] { link->link->LoginToServer("alice", "pw"); });
        ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == before + 1; }));
        const int disconnects = peer.disconnects;
        peer.Send(c.answer);
        ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOGIN_REFUSED) == 1; }));
        EXPECT_EQ(owner.Find(WMU_LINK_STATUS, LINK_LOGIN_REFUSED)->lParam, c.lParam);
        EXPECT_TRUE(WaitUntil([&] { return peer.disconnects == disconnects + 1; }));
        // The reason travels in GBK but is shown in UTF-8 behind the fixed prefix, so the
        // comparison covers the conversion too.
        EXPECT_EQ(ui.Messages().back(), c.message);
        EXPECT_FALSE(state.guest.load());
        EXPECT_EQ(Status(LINK_LOST), 0u);
    }
}

// Pages that give no usable value must report a failed web step, close the link and send no login
// packet. The exception is an empty div for a guest: the element is there, so the login goes out
// with an empty rePass.
TEST_F(LinkSession, RePassFailuresEndTheWebStep)
{
    struct Case {
        const char* what;
        std::string response;
        // Drops the connection after the response is written. In the cut-off case the header
        // promises 500 bytes and only the 6 of the opening body tag arrive, which fails even for a
        // guest.
        bool abort;
        bool guest;
        bool loginSent;
    } cases[] = {
        {"no div", "HTTP/1.0 200 OK\r\n\r\n<body><p>x</p></body>", false, false, false},
        {"not xml", "HTTP/1.0 200 OK\r\n\r\n<body><div>x</body", false, false, false},
        {"no body element", "HTTP/1.0 200 OK\r\n\r\n<html><div>x</div></html>", false, false, false},
        {"empty page", "HTTP/1.0 200 OK\r\n\r\n", false, false, false},
        {"error status", "HTTP/1.0 500 Oops\r\n\r\n<body><div>x</div></body>", false, false, false},
        {"empty value, guest", "HTTP/1.0 200 OK\r\n\r\n<body><div></div></body>", false, true, true},
        {"body cut off, guest", "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<body>", true, true, false},
    };
    for (const auto& c : cases) {
        owner.entries.clear();
        state.guest = c.guest;
        pages.response = c.response;
        pages.abortAfterWrite = c.abort;
        ASSERT_TRUE(Connect()) << c.what;
        // Taken after Connect and before the login, so that an unchanged count at the end proves
        // that no login packet was sent.
        const size_t before = peer.packets.size();
        const int disconnects = peer.disconnects;
        link->Post([this] { link->link->LoginToServer("guest", "pw"); });
        if (c.loginSent) {
            ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == before + 1; })) << c.what;
            LoginRequest login;
            ASSERT_TRUE(ReadLoginPacket(peer.packets.back(), login));
            EXPECT_EQ(login.rePass, "") << c.what;
            EXPECT_EQ(Status(LINK_WEB_FAILED), 0u) << c.what;
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Status(LINK_WEB_FAILED) == 1; })) << c.what;
            EXPECT_TRUE(WaitUntil([&] { return peer.disconnects == disconnects + 1; })) << c.what;
            EXPECT_EQ(peer.packets.size(), before) << c.what;
        }
    }
}

TEST_F(LinkSession, UnreachableRePassHostFailsTheWebStep)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const std::string domain = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
    closed.close();
    WriteFile(dir.File("Settings.xml"),
              "<Settings><Server><Item Port=\"1\">127.0.0.1</Item></Server><Domain>" + domain +
                  "</Domain></Settings>");
    // Reloaded on the link's thread, which is where the link uses the settings. SelectServer
    // follows Load again because the server list has just been read anew.
    link->Run([&] {
        ASSERT_TRUE(settings.Load());
        ASSERT_TRUE(settings.SelectServer());
    });
    ASSERT_TRUE(Connect());
    link->Post([this] { link->link->LoginToServer("alice", "pw"); });
    EXPECT_TRUE(WaitUntil([&] { return Status(LINK_WEB_FAILED) == 1; }));
}

TEST_F(LinkSession, KickIsIgnoredBeforeLoginAndEndsTheSessionAfter)
{
    ASSERT_TRUE(Connect());
    peer.Send(BuildKick("early"));
    // An ignored packet leaves nothing to wait for, so the test gives it time to arrive and then
    // checks that nothing changed.
    Pump(200);
    EXPECT_EQ(Status(LINK_LOST), 0u);
    EXPECT_TRUE(peer.Connected());

    ASSERT_TRUE(LogIn());
    // Requesting the reports lowers the need flag, so its return to true after the kick is the
    // link's doing. Run completes the call before the flag is read.
    link->Run([this] { link->link->RequestFullReports(); });
    EXPECT_FALSE(link->link->NeedFullReports());
    // The nine characters take 18 bytes in GBK and the 60 exclamation marks bring the reason to
    // 78. The link keeps 49 bytes, here the 18 and 31 marks, so the cut does not split a
    // character.
    const std::string reason = Utf8ToGbk("您的帐号在别处登录") + std::string(60, '!');
    const int disconnects = peer.disconnects;
    peer.Send(BuildKick(reason));
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOST) == 1; }));
    const auto* lost = owner.Find(WMU_LINK_STATUS, LINK_LOST);
    // 1 marks a cut-off by the server with a reason; a closed connection or a silent server
    // reports 0.
    EXPECT_EQ(lost->lParam, 1);
    EXPECT_EQ(lost->payload.toStdString(), reason.substr(0, 49));
    EXPECT_TRUE(link->link->NeedFullReports());
    EXPECT_TRUE(WaitUntil([&] { return peer.disconnects == disconnects + 1; }));
}

TEST_F(LinkSession, HeartbeatEchoMovesLastBeatEvenBeforeLogin)
{
    clock = 10;
    ASSERT_TRUE(Connect());
    // Moved after connecting, so LastBeat can reach 777 only through the echo.
    clock = 777;
    peer.Send(BuildHeartbeat());
    EXPECT_TRUE(WaitUntil([&] { return link->link->LastBeat() == 777u; }));
}

TEST_F(LinkSession, HeartbeatTimesOutAtThreeHundredSecondsAcrossTheWrap)
{
    // LogIn leaves LastBeat at this value, 4096 ticks before the wrap. At the limit the clock
    // reads 295904, and only unsigned subtraction still yields the elapsed 300000.
    clock = 0xFFFFF000u; // the tick count wraps during the wait
    ASSERT_TRUE(LogIn());
    const size_t before = peer.packets.size();

    state.logined = false;
    // Well past the limit, so the silence that follows is due to the lowered logged-in flag and
    // not to the time.
    clock = 0xFFFFF000u + 400000u;
    link->Run([this] { link->link->CheckHeartbeat(); });
    Pump(100);
    EXPECT_EQ(peer.packets.size(), before); // not logged in: nothing at all
    state.logined = true;

    // One millisecond short of the limit: the check sends a heartbeat and keeps the link.
    clock = 0xFFFFF000u + 299999u;
    link->Run([this] { link->link->CheckHeartbeat(); });
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == before + 1; }));
    EXPECT_EQ(peer.packets.back(), BuildHeartbeat());
    EXPECT_EQ(Status(LINK_LOST), 0u);

    clock = 0xFFFFF000u + 300000u;
    link->Run([this] { link->link->CheckHeartbeat(); });
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOST) == 1; }));
    EXPECT_EQ(owner.Find(WMU_LINK_STATUS, LINK_LOST)->lParam, 0);
    EXPECT_TRUE(link->link->NeedFullReports());
    EXPECT_TRUE(WaitUntil([&] { return peer.disconnects == 1; }));
    // The check that finds the link lost closes it without sending another heartbeat.
    EXPECT_EQ(peer.packets.size(), before + 1);
}

TEST_F(LinkSession, PeerCloseIsALostLink)
{
    ASSERT_TRUE(LogIn());
    // Lowers the need flag first, so that finding it raised afterwards shows that the lost link
    // did it.
    link->Run([this] { link->link->RequestFullReports(); });
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOST) == 1; }));
    EXPECT_EQ(owner.Find(WMU_LINK_STATUS, LINK_LOST)->lParam, 0);
    EXPECT_TRUE(link->link->NeedFullReports());
}

TEST_F(LinkSession, GuestSignOffAnswer)
{
    ASSERT_TRUE(LogIn());
    // Seeded with values that an accepted answer would overwrite, so a refused one can be seen to
    // leave them alone.
    store.SetDword("Guest", 1);
    store.SetString("RegName", "old");

    // Refused: nothing stored; the main frame is released only when it waits for it.
    peer.Send(BuildSignOffAnswer(0, "ignored"));
    Pump(200);
    EXPECT_EQ(store.GetDword("Guest"), 1u);
    EXPECT_EQ(mainFrame.Count(WMU_LOGOUT_DONE), 0u);
    // With an exit pending, even a refusal has to release the main frame, or the program would
    // wait for it without end.
    link->link->SetExitPending(true);
    peer.Send(BuildSignOffAnswer(0, "ignored"));
    EXPECT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_LOGOUT_DONE) == 1; }));
    EXPECT_EQ(store.GetString("RegName"), "old");

    state.guest = true;
    ASSERT_TRUE(link->link->GuestSignOff("guest-9"));
    ASSERT_TRUE(WaitUntil([&] { return peer.Datatypes().back() == DT_GUEST_SIGNOFF; }));
    std::string name;
    ASSERT_TRUE(ReadGuestSignOff(peer.packets.back(), name));
    EXPECT_EQ(name, "guest-9");
    peer.Send(BuildSignOffAnswer(1, "guest-9"));
    // The count is cumulative: one release came from the refused answer and the second from this
    // accepted one.
    EXPECT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_LOGOUT_DONE) == 2; }));
    EXPECT_EQ(store.GetDword("Guest"), 0u);
    EXPECT_EQ(store.GetString("RegName"), "guest-9");
    EXPECT_FALSE(state.guest.load());
    // Two refusals and one acceptance add up to a single refresh, so only the accepted answer
    // refreshes the login state.
    EXPECT_EQ(state.refreshes.load(), 1);
}

TEST_F(LinkSession, RequestGroupsSendTheirNodesInOrder)
{
    ASSERT_TRUE(LogIn());
    // The blanks must be trimmed: the paths below contain bob alone.
    state.SetUser("  bob ");
    peer.packets.clear();
    link->link->SubscribeIndexQuotes(); // from this thread: handed to the link thread
    link->Run([this] { link->link->RequestPopMsgs(); });
    link->link->ReportPopMsgClosed("first-text", "second-text");
    // Six index and code table nodes, seven message nodes and the closing report make 14. Their
    // order also shows that calls from this thread and from the link's own thread are sent in the
    // order they were made.
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 14; }));
    const std::vector<std::string> expected = {
        "102 Root\\SH\\HQ\\000001.RPT",          "102 Root\\SZ\\HQ\\399001.RPT",
        "103 Root\\SH\\HQ\\000001.RPT",          "103 Root\\SZ\\HQ\\399001.RPT",
        "102 Root\\SH\\CodeTable\\SH.cod",       "102 Root\\SZ\\CodeTable\\SZ.cod",
        "103 Root\\PopMsg\\Quorvex.msg",         "103 Root\\PopMsg\\bob\\System.msg",
        "103 Root\\PopMsg\\bob\\TrackMsg.msg",   "102 Root\\PopMsg\\Action.msg",
        "102 Root\\PopMsg\\Product.msg",         "102 Root\\PopMsg\\bob\\Gifts.msg",
        "102 Root\\PopMsg\\bob\\TrackMsgNoRead.msg",
    };
    EXPECT_EQ(peer.Requests(), expected);
    std::string first, second;
    ASSERT_TRUE(ReadPopMsgClosed(peer.packets.back(), first, second));
    EXPECT_EQ(first + "|" + second, "first-text|second-text");
}

TEST_F(LinkSession, PopMsgPathsThatDoNotFitAreNotSent)
{
    ASSERT_TRUE(LogIn());
    // The limit counts GBK bytes. For the 25-byte name the 12 bytes of "Root\PopMsg\" and
    // "\System.msg" give 48, which fits, while "\TrackMsg.msg" gives 50 and is left out.
    struct Case {
        std::string user;
        std::vector<std::string> userNodes; // the user's own nodes that go out
    };
    // 23 bytes: "Root\PopMsg\" + name + "\TrackMsgNoRead.msg" is 54 bytes, beyond the 49 a
    // request path holds; the other nodes of the user still fit. 18 bytes fit exactly; with 25
    // (张三 is four GBK bytes) only System.msg and Gifts.msg fit.
    const Case cases[] = {
        {"zhangsan.trader@163.com",
         {"103 Root\\PopMsg\\zhangsan.trader@163.com\\System.msg",
          "103 Root\\PopMsg\\zhangsan.trader@163.com\\TrackMsg.msg",
          "102 Root\\PopMsg\\zhangsan.trader@163.com\\Gifts.msg"}},
        {std::string(18, 'u'),
         {"103 Root\\PopMsg\\" + std::string(18, 'u') + "\\System.msg",
          "103 Root\\PopMsg\\" + std::string(18, 'u') + "\\TrackMsg.msg",
          "102 Root\\PopMsg\\" + std::string(18, 'u') + "\\Gifts.msg",
          "102 Root\\PopMsg\\" + std::string(18, 'u') + "\\TrackMsgNoRead.msg"}},
        {Utf8ToGbk("张三") + std::string(21, 'x'),
         {"103 Root\\PopMsg\\" + Utf8ToGbk("张三") + std::string(21, 'x') + "\\System.msg",
          "102 Root\\PopMsg\\" + Utf8ToGbk("张三") + std::string(21, 'x') + "\\Gifts.msg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        state.SetUser(c.user);
        peer.packets.clear();
        link->Run([this] { link->link->RequestPopMsgs(); });
        // A report sent after the group marks its end.
        link->link->ReportPopMsgClosed("end", "end");
        // The number of requests differs by case, so the wait looks for the closing report and not
        // for a packet count.
        ASSERT_TRUE(WaitUntil([&] { return !peer.Datatypes().empty() && peer.Datatypes().back() == DT_POPMSG_CLOSED; }));
        std::vector<std::string> userNodes;
        for (const std::string& r : peer.Requests()) {
            // Four bytes are enough to tell the user's nodes from the common ones, whose names
            // begin with Quor, Acti and Prod. For the Chinese name they are exactly its two
            // characters.
            if (r.find("\\PopMsg\\" + c.user.substr(0, 4)) != std::string::npos)
                userNodes.push_back(r);
        }
        EXPECT_EQ(userNodes, c.userNodes);
        EXPECT_EQ(peer.Requests().size(), 3 + c.userNodes.size()); // and the three common nodes
    }
}

TEST_F(LinkSession, FullReportsAreRequestedOncePerConnection)
{
    ASSERT_TRUE(LogIn());
    peer.packets.clear();
    link->link->RequestFullReports();
    // The second call must send nothing; the pump after the wait gives any extra packet time to
    // show up.
    link->link->RequestFullReports();
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 4; }));
    Pump(100);
    const std::vector<std::string> expected = {
        "102 Root\\SH\\HQ\\all.RPT",
        "102 Root\\SZ\\HQ\\all.RPT",
        "103 Root\\SH\\HQ\\smallupdatepart.SRPT",
        "103 Root\\SZ\\HQ\\smallupdatepart.SRPT",
    };
    EXPECT_EQ(peer.Requests(), expected);

    // After a lost link and a new login they go out once more; asked for while the link is
    // down, they wait for that login.
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOST) == 1; }));
    state.logined = false;
    // Asked for without a connection, the request sends nothing and leaves the need flag raised.
    link->link->RequestFullReports();
    Pump(100);
    EXPECT_TRUE(link->link->NeedFullReports());
    owner.entries.clear();
    ASSERT_TRUE(LogIn());
    peer.packets.clear();
    link->link->RequestFullReports();
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 4; }));
    EXPECT_EQ(peer.Requests(), expected);

    // A list that subscribed after them gets the full reports again, and nothing else.
    peer.packets.clear();
    link->link->RequestFullSnapshot();
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == 2; }));
    Pump(100);
    // Only the first two entries, the 102 requests for the full reports; the 103 requests are not
    // repeated.
    EXPECT_EQ(peer.Requests(), std::vector<std::string>(expected.begin(), expected.begin() + 2));
}

// Four threads send 300 packets each through one link. Every frame must arrive whole, and each
// thread's packets must keep their order, while the order between threads is free.
TEST_F(LinkSession, FramesFromManyThreadsNeverInterleave)
{
    ASSERT_TRUE(LogIn());
    peer.packets.clear();
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // Mixed sizes, so that some are stored and some compressed.
                const std::string body(i % 7 == 0 ? 2000 : 3, char('a' + t));
                link->link->SendPacket(BuildNodeData("T" + std::to_string(t) + "-" + std::to_string(i), body));
            }
        });
    }
    // This thread hosts the peer and does not pump during the join, so SendPacket has to return
    // without waiting for the peer to read, or the test would hang.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(WaitUntil([&] { return peer.packets.size() == kThreads * kEach; }, 10000));
    std::vector<int> next(kThreads, 0);
    for (const auto& p : peer.packets) {
        NodeData node;
        ReadNodeData(p, node);
        ASSERT_TRUE(node.lengthValid);
        // The thread's digit is the second character, as in T2-17, which works only while there
        // are at most ten threads.
        const int t = node.path[1] - '0';
        EXPECT_EQ(node.path, "T" + std::to_string(t) + "-" + std::to_string(next[t]));
        // Each thread fills its bodies with its own letter, so one foreign byte would reveal mixed
        // frames.
        EXPECT_EQ(node.body.find_first_not_of(char('a' + t)), std::string_view::npos);
        ++next[t];
    }
}
