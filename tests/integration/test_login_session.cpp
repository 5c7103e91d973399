// The login logic and its session control driving the client's real link against the
// development quote service: retries on other servers and domains, time-outs, silent
// reconnection, cut-offs, heartbeat loss and the anonymous session.

#include <gtest/gtest.h>

#include <QTcpServer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "demo_server_fixture.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link_peer.h"
#include "login/login_logic.h"
#include "login/settings_adapter.h"
#include "market/code_table.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "test_paths.h"

namespace {

const std::string kHintNoUser = "请您输入用户名后再登录!";
const std::string kHintBadChars = "用户名存在非法字符，请修正后再登录!";
// Ends the time-out and connection-failure messages of a login made without a proxy; with the
// proxy already in use the time-out advises checking the network instead.
const std::string kProxyHint = "\n\n您可通过勾选【使用代理服务器】重新登录。";

// The login dialog as the tests see it: what it was asked to show, from the link thread.
class RecordingView : public ILoginView, public ILinkUi {
public:
    void ShowDialog(bool show) override
    {
        // The calls come from the link thread while the test reads from its own, so every recorded
        // value is written and read under the same mutex.
        std::lock_guard l(m);
        shown = show;
        ++showCalls;
    }
    void ShowMessage(const std::string& text) override
    {
        std::lock_guard l(m);
        messages.push_back(text);
    }
    void ShowHint(int id, const std::string& text) override
    {
        std::lock_guard l(m);
        hints.emplace_back(id, text);
    }
    void FocusControl(int) override {}
    void EnableControl(int id, bool enable) override
    {
        std::lock_guard l(m);
        // Counts only the enabling of the user field, which the tests take as the sign that the
        // dialog accepts input again.
        if (id == IDC_USER && enable)
            ++inputsEnabled;
    }
    void ShowControl(int, bool) override {}
    void SetLoginBitmap(int) override {}
    void PushControls(const LoginControls&) override {}
    void StopTrayBlinking() override {}
    void EndLoginThread() override {}

    std::vector<std::string> Messages() const
    {
        // Returns a copy made under the lock, so the caller can walk through it while the link
        // thread goes on adding messages.
        std::lock_guard l(m);
        return messages;
    }
    std::vector<std::pair<int, std::string>> Hints() const
    {
        std::lock_guard l(m);
        return hints;
    }
    bool Shown() const
    {
        std::lock_guard l(m);
        return shown;
    }
    int InputsEnabled() const
    {
        std::lock_guard l(m);
        return inputsEnabled;
    }

private:
    mutable std::mutex m;
    std::vector<std::string> messages;
    std::vector<std::pair<int, std::string>> hints;
    bool shown = false;
    int showCalls = 0;
    int inputsEnabled = 0;
};

// The main frame as the login logic sees it; it exists from the first login on, as in the
// windowed client.
class RecordingMain : public IMainWindowLink {
public:
    // The logic asks for this through MainWindowExists. It turns true in the logged-in handler set
    // up by the fixture and stays true, so a later lost link finds a main window.
    std::atomic<bool> exists{false};
    std::atomic<int> linkStatePosts{0};
    std::atomic<int> paneRefreshes{0};
    std::atomic<int> validateRequests{0};
    std::atomic<bool> quoteListOpen{false};
    // The two routes to the link pane are recorded apart, since a lost link uses the refresh and
    // the new login the post. Both start as connected, so the counters are what tell whether a
    // call was made at all.
    std::atomic<LinkPaneState> lastPosted{LINK_PANE_CONNECTED};
    std::atomic<LinkPaneState> lastRefreshed{LINK_PANE_CONNECTED};

    bool MainWindowExists() const override { return exists.load(); }
    void ShowMainWindow(bool) override {}
    void AttachDialog(bool) override {}
    void PostShowLinkState(LinkPaneState state) override
    {
        ++linkStatePosts;
        lastPosted = state;
    }
    void RefreshLinkPane(LinkPaneState state) override
    {
        ++paneRefreshes;
        lastRefreshed = state;
    }
    void PostValidateToTrackView() override { ++validateRequests; }
    bool QuoteListOpen() const override { return quoteListOpen.load(); }
};

// Writes one server entry per port and one domain entry per address, in the given order, so the
// indexes seen in the tests follow the arguments. A port or domain may be given twice: it then
// counts as two entries to switch between, although both lead to the same service.
std::string SettingsXml(const std::vector<uint16_t>& quotePorts, const std::vector<std::string>& domains)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Settings><Server>";
    for (uint16_t p : quotePorts)
        xml += "<Item Port=\"" + std::to_string(p) + "\">127.0.0.1</Item>";
    xml += "</Server>";
    for (const auto& d : domains)
        xml += "<Domain>" + d + "</Domain>";
    xml += "</Settings>\n";
    return xml;
}

// A loopback port nothing listens on.
uint16_t ClosedPort()
{
    QTcpServer s;
    // The system picks the port, and it is released before the function returns, so a connection
    // to it is refused instead of hanging.
    s.listen(QHostAddress::LocalHost, 0);
    uint16_t p = s.serverPort();
    s.close();
    return p;
}

class LoginSession : public ::testing::Test {
protected:
    // Starts the service; `settingsXml` (when given) replaces the Settings.xml it wrote.
    void Start(std::vector<std::string> serverArgs = {},
               std::function<std::string(DemoServer&)> settingsXml = {})
    {
        // Every service knows the account alice with the password pw1, in addition to what the
        // test asks for.
        serverArgs.insert(serverArgs.end(), {"--user", "alice", "--password", "pw1"});
        server = std::make_unique<DemoServer>(serverArgs);
        ASSERT_TRUE(server->Start()) << server->Error();
        // The replacement is a function of the running service because its port and domain are
        // known only after Start. It has to be written before the logic reads the settings.
        if (settingsXml)
            WriteFile(server->ProgramDir() + "/Settings.xml", settingsXml(*server));
        programDir = std::make_unique<ScopedEnv>("QUORVEX_PROGRAM_DIR", server->ProgramDir());
        // Replaces the random choice with index 0, so a login begins at the first server and the
        // first domain and the tests can predict the next step.
        settings.SetRandomIndex([](int32_t) { return 0; });
        ASSERT_TRUE(codes.Open(config.File("cod.db")));
        indexes.SetMainFrame(&mainFrameObject);

        NodeConsumers consumers;
        consumers.settings = &settings;
        consumers.hub = &hub;
        consumers.codeTable = &codes;
        consumers.indexStore = &indexes;
        link = std::make_unique<LinkOnThread>(consumers);
        // The logic is a Qt object and belongs to the thread that creates it. Building it here
        // lets its timers and posted messages run on the link's thread, next to the link it
        // controls.
        link->Run([this] {
            logic = std::make_unique<CLoginDlgV2>(adapter, *link->link, store, timings);
            state = std::make_unique<LoginStateOf<CLoginDlgV2>>(*logic);
            logic->SetView(&view);
            logic->SetMainWindow(&main);
            link->link->SetOwner(logic.get());
            link->link->SetMainFrame(&mainFrameObject);
            link->link->SetLoginState(state.get());
            link->link->SetUi(&view);
            link->link->SetUserStore(&store);
            link->link->SetClock([this] { return clock.load(); });
            // With the logic as context the handler runs on the link's thread; the counter and the
            // flag are atomic because the test reads them from its own.
            QObject::connect(logic.get(), &CLoginDlgV2::loggedIn, logic.get(), [this] {
                ++logins;
                main.exists = true;
            });
        });
    }

    void TearDown() override
    {
        // The link is null when Start stopped at an earlier failed check, and then there is
        // nothing to take apart.
        if (link) {
            // The link must let go of the owner and the login state before the logic is destroyed,
            // or a late event would reach a dead object. The logic is destroyed on the thread it
            // belongs to, and only then does that thread end.
            link->Run([this] {
                link->link->SetOwner(nullptr);
                link->link->SetLoginState(nullptr);
                logic.reset();
            });
            link.reset();
        }
    }

    void LogIn(const std::string& user, const std::string& password, bool anonymous = false)
    {
        LoginControls c;
        // The name is handed over in GBK, as the logic expects it from the dialog, while the tests
        // write it in UTF-8.
        c.regName = Utf8ToGbk(user);
        c.password = password;
        // The controls are captured by value because the call runs later, when this function and
        // its local copy are gone.
        link->Post([this, c, anonymous] { logic->StartWith(c, anonymous); });
    }

    // 切换用户 and a new login typed into the dialog that comes back.
    void SwitchUser(const std::string& user, const std::string& password)
    {
        LoginControls c;
        c.regName = Utf8ToGbk(user);
        c.password = password;
        // Posted before the new input, since the old session has to be left before OnLogin can
        // start another one.
        PostMessage(logic.get(), WMU_RELOGIN);
        link->Post([this, c] { logic->OnLogin(c); });
    }

    bool WaitMessage(const std::string& prefix, int ms = 20000)
    {
        return WaitUntil([&] {
            // Looks through everything shown so far, so a message that came before the call also
            // counts. A prefix is enough, as a reason or a hint may follow it; rfind from position
            // 0 matches only at the start of the text.
            for (const auto& m : view.Messages())
                if (m.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }, ms);
    }

    template <typename T>
    T OnLink(const std::function<T()>& fn)
    {
        T result{};
        link->Run([&] { result = fn(); });
        return result;
    }

    TempDir config;
    // Declared ahead of the settings and the store, so that both find the temporary folder and not
    // the user's own configuration.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    std::unique_ptr<DemoServer> server;
    std::unique_ptr<ScopedEnv> programDir;
    CSettings settings;
    SettingsAdapter adapter{settings};
    CHQManager hub;
    CCodeTable codes;
    IndexStore indexes;
    MessageLog mainFrameObject;
    UserStore store{config.path() + "/Talvenor/Quorvex"};
    SessionTimings timings{400, 1500, 200};
    // Stands still unless a test moves it, so the heartbeat limit of 300000 ms can be reached at
    // once and is not reached by a slow run.
    std::atomic<uint32_t> clock{1000};
    RecordingView view;
    RecordingMain main;
    std::unique_ptr<LinkOnThread> link;
    std::unique_ptr<CLoginDlgV2> logic;
    std::unique_ptr<LoginStateOf<CLoginDlgV2>> state;
    std::atomic<int> logins{0};
};

TEST_F(LoginSession, AcceptedLoginIsRememberedAndNeedsNoMessage)
{
    Start();
    // The blanks are cut for the login itself but kept in the store: User() gives alice, while
    // RegName stays as it was typed.
    LogIn("  alice ", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000)) << ::testing::PrintToString(view.Messages());
    EXPECT_TRUE(logic->IsLogined());
    EXPECT_EQ(logic->User(), "alice");
    EXPECT_EQ(settings.SessionToken().size(), 32u);
    EXPECT_TRUE(view.Messages().empty());
    // The logged-in event comes first, the credentials are saved right after it.
    ASSERT_TRUE(WaitUntil([&] { return store.GetString("RegName").has_value(); }));
    EXPECT_EQ(store.GetDword("Guest"), 0u);
    EXPECT_EQ(store.GetString("RegName"), "  alice ");
}

TEST_F(LoginSession, InputIsCheckedBeforeAnyConnection)
{
    Start();
    struct Case {
        std::string user;
        std::string password;
        std::string hint;
    } cases[] = {
        {"   ", "pw1", kHintNoUser},
        {"al'ice", "pw1", kHintBadChars},
        {"al\"ice", "pw1", kHintBadChars},
        {"alice", "", "请您输入密码后再登录!"},
    };
    for (const auto& c : cases) {
        LogIn(c.user, c.password);
        ASSERT_TRUE(WaitUntil([&] {
            auto h = view.Hints();
            return !h.empty() && h.back().second == c.hint;
        })) << c.user;
    }
    EXPECT_EQ(logins.load(), 0);
    // The link state is still idle, so none of the four inputs led to a connection attempt.
    EXPECT_EQ(logic->LinkState(), CLoginDlgV2::LS_IDLE);

    // A name of 50 letters logs in with its first 39: the account does not exist, so the
    // service refuses it, but the link got the cut name.
    LogIn(std::string(50, 'x'), "pw");
    ASSERT_TRUE(WaitMessage("连接到Web服务器失败！请重试。"));
    EXPECT_EQ(logic->User(), std::string(39, 'x'));
}

TEST_F(LoginSession, RefusedWithReasonMovesToTheNextServer)
{
    // The same port twice makes two servers to step between while both reach the one service.
    Start({}, [](DemoServer& s) { return SettingsXml({s.QuotePort(), s.QuotePort()}, {s.Domain()}); });
    ASSERT_TRUE(server->ControlOk("refuse-login alice 账户已过期"));
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitMessage("登录失败！"));
    EXPECT_EQ(view.Messages().back(), "登录失败！账户已过期");
    // The fields are enabled again once the failure has been handled, so the server index and the
    // dialog are read after that.
    ASSERT_TRUE(WaitUntil([&] { return view.InputsEnabled() > 0; }));
    EXPECT_EQ(settings.ServerIndex(), 1); // cyclic step to the next server
    EXPECT_TRUE(view.Shown());
    EXPECT_FALSE(logic->IsLogined());
}

// An answer without a usable token carries no reason, and here the domain index moves from 0 to 1.
// In the test above, a refusal with a reason moves the server index instead.
TEST_F(LoginSession, UnusableAnswerMovesToTheNextDomain)
{
    Start({}, [](DemoServer& s) { return SettingsXml({s.QuotePort()}, {s.Domain(), s.Domain()}); });
    ASSERT_TRUE(server->ControlOk("bad-token alice on"));
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitMessage("登录失败！请重试。"));
    ASSERT_TRUE(WaitUntil([&] { return settings.DomainIndex() == 1; }));
    EXPECT_FALSE(logic->IsLogined());
}

TEST_F(LoginSession, RePassFailingOnceIsRetriedSilentlyOnTheNextDomain)
{
    // Listed first, so with the choice fixed at 0 the login starts at the domain that refuses the
    // connection and has to move on to succeed.
    const std::string deadDomain = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    Start({}, [&](DemoServer& s) { return SettingsXml({s.QuotePort()}, {deadDomain, s.Domain()}); });
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 20000)) << ::testing::PrintToString(view.Messages());
    // The first failure of the web step is not shown to the user; only the changed domain index
    // reveals it.
    EXPECT_TRUE(view.Messages().empty());
    EXPECT_EQ(settings.DomainIndex(), 1);
}

TEST_F(LoginSession, RePassFailingTwiceShowsTheMessage)
{
    Start();
    ASSERT_TRUE(server->ControlOk("refuse-password pw1"));
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitMessage("连接到Web服务器失败！请重试。"));
    // A single message for two failed attempts: the first is retried silently and only the second
    // is reported.
    EXPECT_EQ(view.Messages().size(), 1u);
    EXPECT_EQ(logins.load(), 0);
}

TEST_F(LoginSession, UnansweredLoginTimesOutToTheNextUntriedServerThenGivesUp)
{
    Start({}, [](DemoServer& s) { return SettingsXml({s.QuotePort(), s.QuotePort()}, {s.Domain()}); });
    // The service still accepts connections but leaves logins unanswered, so only the time-out can
    // end an attempt.
    ASSERT_TRUE(server->ControlOk("logins off"));
    LogIn("alice", "pw1");
    // Two servers, each given the time-out once; then the message with the proxy hint.
    ASSERT_TRUE(WaitMessage("登录服务器超时，", 20000));
    EXPECT_EQ(view.Messages().back(), "登录服务器超时，" + kProxyHint);
    EXPECT_EQ(view.Messages().size(), 1u);
    // One attempt per server and no second round, which is what ends the search.
    EXPECT_EQ(logic->LoginCount(), 2);
}

TEST_F(LoginSession, UnansweredLoginWithProxyShowsTheNetworkHint)
{
    Start();
    ASSERT_TRUE(server->ControlOk("logins off"));
    // The proxy is switched on in the settings and also in the controls, as a login typed into the
    // dialog passes its own choice along.
    settings.SetUseProxy(1);
    LoginControls c;
    c.regName = "alice";
    c.password = "pw1";
    c.useProxy = true;
    link->Post([this, c] { logic->StartWith(c, false); });
    ASSERT_TRUE(WaitMessage("登录服务器超时，", 20000));
    EXPECT_EQ(view.Messages().back(), "登录服务器超时，请检查网络状态后重新登录！");
}

TEST_F(LoginSession, ConnectionFailuresTryEveryServerOnceThenShowTheMessage)
{
    const uint16_t dead1 = ClosedPort();
    const uint16_t dead2 = ClosedPort();
    // The domain is reachable, so the failure can come only from the two quote ports.
    Start({}, [&](DemoServer& s) { return SettingsXml({dead1, dead2}, {s.Domain()}); });
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitMessage("与服务器连接失败！"));
    EXPECT_EQ(view.Messages().back(), "与服务器连接失败！" + kProxyHint);
    EXPECT_EQ(logic->LoginCount(), 2);
    EXPECT_TRUE(view.Shown());
}

TEST_F(LoginSession, LostLinkReconnectsSilently)
{
    Start();
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000));
    ASSERT_TRUE(server->ControlOk("drop-all"));
    // The logged-in event also fires for a silent reconnection, so the second count shows that the
    // session is back without any new input.
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 2; }, 15000)) << ::testing::PrintToString(view.Messages());
    EXPECT_TRUE(view.Messages().empty());
    EXPECT_GE(main.paneRefreshes.load(), 1);
    // The loss is shown by a refresh with the connecting state and the recovery by a post with the
    // connected one, so the two recorders hold different states at the end.
    EXPECT_EQ(main.lastRefreshed.load(), LINK_PANE_CONNECTING);
    EXPECT_EQ(main.lastPosted.load(), LINK_PANE_CONNECTED); // the new login
    EXPECT_FALSE(logic->IsReconnecting());
    // A successful login sets the count back, so the next lost link again gets its full ten
    // attempts.
    EXPECT_EQ(logic->ReconnectCount(), 0);
}

TEST_F(LoginSession, ReconnectionGivesUpAfterTenAttempts)
{
    Start();
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000));
    // Stopping the whole service makes every reconnection attempt fail, unlike drop-all, which
    // leaves it ready for the next one.
    server->Stop();
    // Ten attempts, one per reconnection tick, then the message; nothing before.
    ASSERT_TRUE(WaitMessage("与服务器的连接已断开，请检查您的网络！", 30000));
    // The first message ever recorded is the final one, which proves that the failed attempts
    // before it stayed silent.
    EXPECT_EQ(view.Messages().front(), "与服务器的连接已断开，请检查您的网络！");
    EXPECT_FALSE(logic->IsReconnecting());
    EXPECT_TRUE(view.Shown());
    EXPECT_GE(main.linkStatePosts.load(), 1);
    EXPECT_EQ(main.lastPosted.load(), LINK_PANE_DISCONNECTED);
}

TEST_F(LoginSession, CutOffWithReasonBringsTheDialogBack)
{
    Start();
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000));
    ASSERT_TRUE(server->ControlOk("kick alice 您的账号在别处登录"));
    ASSERT_TRUE(WaitMessage("与服务器的连接已断开，"));
    EXPECT_EQ(view.Messages().back(), "与服务器的连接已断开，您的账号在别处登录");
    EXPECT_TRUE(view.Shown());
    EXPECT_FALSE(logic->IsLogined());
    // A cut-off with a reason must not reconnect by itself: a login from elsewhere would otherwise
    // be pushed out in turn, and the two clients would keep displacing each other.
    EXPECT_FALSE(logic->IsReconnecting());
}

TEST_F(LoginSession, SilentServerIsDeclaredLostByTheHeartbeatCheck)
{
    Start();
    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000));
    ASSERT_TRUE(server->ControlOk("heartbeat off"));
    // Real time passes but the injected clock does not, so the missing echoes alone must not end
    // the session.
    Pump(600); // heartbeats go out, none come back
    EXPECT_TRUE(logic->IsLogined());
    clock += 299999;
    Pump(600);
    EXPECT_TRUE(logic->IsLogined()); // not yet: the limit is 300000 ms
    // The last beat was taken at 1000 and the clock now reads 301000, so exactly 300000 ms have
    // passed. One step earlier, at 300999, the link still had to hold.
    clock += 1;
    // Accepts a finished reconnection as well, because it may be over before this thread looks at
    // the state.
    ASSERT_TRUE(WaitUntil([&] { return logic->IsReconnecting() || logins.load() == 2; }));
    // The link is lost silently and comes back by itself.
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 2; }, 15000));
    EXPECT_TRUE(view.Messages().empty());
}

TEST_F(LoginSession, NewLoginWithTheQuoteListOpenGetsItsReportsAgain)
{
    Start();
    main.quoteListOpen = true;
    // The quote list's inbox at the hub, given back however the test ends.
    CDataHandle inbox;
    // Subscribed before the login, so the first full reports cannot pass by unseen.
    hub.Subscribe(inbox);
    // The pointer does not own the hub; its deleter only unsubscribes the inbox. Declared after
    // the inbox, it runs first, so the hub never keeps an inbox that is already gone, even when a
    // check ends the test early.
    std::unique_ptr<CHQManager, std::function<void(CHQManager*)>> subscribed(
        &hub, [&inbox](CHQManager* h) { h->Unsubscribe(inbox); });
    ASSERT_TRUE(hub.Start(50));
    size_t fullReports = 0, updates = 0;
    auto drain = [&] {
        // Takes out what has arrived and adds to the counters, so the totals cover the whole test
        // and not only the latest call.
        for (const auto& item : inbox.TakeAll()) {
            // The index report is one record; a market's all.RPT holds many.
            fullReports += item.kind == 2 && item.bytes.size() > 71;
            updates += item.kind == 3;
        }
    };
    auto subscriptions = [&] {
        const auto lines = server->Control("sessions");
        // Reads the text after the last tab of the first line. Any other number of lines gives a
        // question mark, which never equals "2", so the wait simply goes on.
        return lines.size() == 2 ? lines[0].substr(lines[0].rfind('\t') + 1) : std::string("?");
    };

    LogIn("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000)) << ::testing::PrintToString(view.Messages());
    // One full report for each of the two markets, and at least one incremental update to show
    // that those are flowing as well.
    ASSERT_TRUE(WaitUntil([&] { drain(); return fullReports == 2 && updates > 0; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return subscriptions() == "2"; })) << subscriptions();

    // The new login is a new connection, and the service keeps subscriptions per connection:
    // both markets' full reports come again and the incremental ones keep coming.
    SwitchUser("alice", "pw1");
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 2; }, 15000)) << ::testing::PrintToString(view.Messages());
    // The counter goes on from 2, so 4 means that both markets were sent once more. It also has to
    // be exact: a further report would carry the count past it.
    ASSERT_TRUE(WaitUntil([&] { drain(); return fullReports == 4; }, 10000)) << fullReports;
    EXPECT_TRUE(WaitUntil([&] { return subscriptions() == "2"; })) << subscriptions();
    // Lets updates already under way arrive first, so the later count of at least three more shows
    // that the stream is still running.
    Pump(300);
    drain();
    const size_t before = updates;
    EXPECT_TRUE(WaitUntil([&] { drain(); return updates > before + 2; }, 10000));
}

TEST_F(LoginSession, AnonymousLoginAndGuestSignOff)
{
    Start();
    LogIn("", "", true);
    ASSERT_TRUE(WaitUntil([&] { return logins.load() == 1; }, 15000)) << ::testing::PrintToString(view.Messages());
    const std::string user = logic->User();
    // An anonymous login gets a generated name of 14 characters, of which the tildes at both ends
    // take two.
    ASSERT_EQ(user.size(), 14u);
    EXPECT_EQ(user.front(), '~');
    EXPECT_EQ(user.back(), '~');
    EXPECT_TRUE(logic->IsGuest());
    // The store is written after the logged-in event, so the value has to be waited for and not
    // read at once.
    ASSERT_TRUE(WaitUntil([&] { return store.GetDword("Guest").has_value(); }));
    EXPECT_EQ(store.GetDword("Guest"), 1u);

    // The exit of an anonymous session: the sign-off answer names an account, which the
    // store remembers, and releases the main frame.
    ASSERT_TRUE(server->ControlOk("guest-account " + user + " bob"));
    // Set before the sign-off is sent, so that the answer finds an exit waiting and releases the
    // main frame.
    link->link->SetExitPending(true);
    ASSERT_TRUE(link->link->GuestSignOff(user));
    ASSERT_TRUE(WaitUntil([&] { return mainFrameObject.Count(WMU_LOGOUT_DONE) == 1; }));
    // The accepted sign-off turns the anonymous session into a remembered account: the guest mark
    // goes back to 0 and the name given by the service replaces the generated one.
    EXPECT_EQ(store.GetDword("Guest"), 0u);
    EXPECT_EQ(store.GetString("RegName"), "bob");
    EXPECT_FALSE(logic->IsGuest());
}

} // namespace
