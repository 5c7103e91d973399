// The windowed client as a whole, in this test's application, against the development quote
// service: a login typed into the dialog, the main frame, reconnection and the shutdown.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/client_app.h"
#include "demo_server_fixture.h"
#include "gui_wait.h"
#include "link/quote_feed.h"
#include "login/autostart.h"
#include "modal_driver.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "popup/pop_msg_manager.h"
#include "test_paths.h"
#include "ui/login/login_dlg_view.h"
#include "ui/mainframe/frame_menus.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/status_panes.h"
#include "ui/popup/pop_msg_thread.h"

namespace {

// The client reads Settings.xml once per process, so every test's service listens on the
// ports the first one was given.
uint16_t gQuotePort = 0, gHttpPort = 0, gControlPort = 0;

std::vector<std::string> ServiceArgs()
{
    std::vector<std::string> args = {"--user", "alice", "--password", "pw1"};
    if (gQuotePort != 0) {
        args.insert(args.end(), {"--quote-port", std::to_string(gQuotePort), "--http-port",
                                 std::to_string(gHttpPort), "--control-port", std::to_string(gControlPort)});
    }
    return args;
}

class WindowedClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error();
        gQuotePort = server.QuotePort();
        gHttpPort = server.HttpPort();
        gControlPort = server.ControlPort();
        programDir = std::make_unique<ScopedEnv>("QUORVEX_PROGRAM_DIR", server.ProgramDir());
        client = std::make_unique<WindowedClient>(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                                                  Timings());
        ASSERT_TRUE(client->Start());
        // Nothing is remembered yet: the dialog waits for the user.
        ASSERT_TRUE(WaitFor([&] { return View().isVisible(); }, 10000));
    }

    void TearDown() override { client.reset(); }

    // Reconnection attempts at most 300 ms apart instead of a minute.
    virtual SessionTimings Timings() const { return SessionTimings{300, 10000, 120000}; }

    // The peer of the service's logged-in session that has subscribed to the index reports
    // (at least two nodes), or empty.
    std::string SubscribedPeer()
    {
        for (const std::string& line : server.Control("sessions", 2000)) {
            // user, state, kind, peer, subscriptions
            std::vector<std::string> f;
            for (size_t at = 0;;) {
                const size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos)
                    break;
                at = tab + 1;
            }
            if (f.size() == 5 && f[1] == "logged-in" && std::stoi(f[4]) >= 2)
                return f[3];
        }
        return {};
    }

    CLoginDlgV2View& View() { return client->LoginView(); }
    QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(View().Control(id)); }
    CMainFrame* Frame() { return client->MainFrame(); }

    // Types the name and password and presses Enter; true once the main frame is on screen and
    // the tracking page has validated the login (the index subscriptions follow that).
    bool LogInByHand(const char* user, const char* password)
    {
        qobject_cast<QLineEdit*>(View().Control(IDC_USER))->setText(QString::fromUtf8(user));
        qobject_cast<QLineEdit*>(View().Control(IDC_PASSWORD))->setText(QString::fromUtf8(password));
        qobject_cast<QPushButton*>(View().Control(IDC_HIDDEN_DEFAULT))->click();
        return WaitFor([&] { return Frame() != nullptr && Frame()->isVisible() && !View().isVisible(); }, 20000) &&
               WaitFor([&] {
                   const auto lines = server.Control("sessions");
                   return lines.size() == 2 && std::stoi(lines[0].substr(lines[0].rfind('\t') + 1)) >= 2;
               }, 20000);
    }

    bool WaitMessage(const char* text, int ms)
    {
        return WaitFor([&] {
            const QMessageBox* box = View().CurrentMessageBox();
            return box != nullptr && box->text() == QString::fromUtf8(text);
        }, ms);
    }

    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    DemoServer server{ServiceArgs()};
    std::unique_ptr<ScopedEnv> programDir;
    std::unique_ptr<WindowedClient> client;
};

TEST_F(WindowedClientTest, ExitStoresWhatTheDialogsBoxesSay)
{
    Box(IDC_AUTORUN)->setChecked(true);
    Box(IDC_PROXY)->setChecked(true);
    Box(IDC_REMEMBER)->setChecked(true);
    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    const UserStore store(config.path() + "/Talvenor/Quorvex");
    ASSERT_TRUE(WaitFor([&] { return store.GetString("1") == "1"; })); // saved by the login
    RunEventsFor(300);

    // The boxes as they stand when the program ends are what counts.
    Box(IDC_REMEMBER)->setChecked(false);
    Box(IDC_WANGTONG)->setChecked(true);
    Frame()->RequestExit(); // the tray menu's 退出
    ASSERT_TRUE(WaitFor([&] { return Frame()->ClosedForReal(); }, 5000));
    // The start-up entry changed: its notice is seen before the program ends.
    ModalDriver driver;
    client.reset();
    EXPECT_EQ(driver.messages, std::vector<QString>{QString::fromUtf8(
                                   "为了保存开机启动设置，本程序需要写注册表，监测注册表的程序可能会提醒您这一情况，请信任它。")});

    EXPECT_EQ(ReadAutostartCommand(), ExecutablePath());
    EXPECT_EQ(store.GetDword("UseProxy"), 1u);
    EXPECT_EQ(store.GetDword("WangTongUser"), 1u);
    EXPECT_EQ(store.GetString("1"), "0");
    EXPECT_EQ(store.GetString("RegName"), "alice");
}

TEST_F(WindowedClientTest, RePassFailingWhileReconnectingBringsTheDialogBack)
{
    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    ASSERT_TRUE(server.ControlOk("refuse-password pw1"));
    ASSERT_TRUE(server.ControlOk("drop-all"));
    // The reconnection's RePass step fails on both tries: the frame goes away, and the dialog
    // must come back with the message, or nothing of the program would be left on screen.
    ASSERT_TRUE(WaitMessage("连接到Web服务器失败！请重试。", 20000));
    EXPECT_TRUE(WaitFor([&] { return View().isVisible(); }, 2000));
    EXPECT_FALSE(Frame()->isVisible());
}

TEST_F(WindowedClientTest, GivingUpTheReconnectionShowsInTheLinkPane)
{
    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    const CStatusPanes* panes = Frame()->StatusPanes();
    ASSERT_TRUE(WaitFor([&] { return panes->Text(2) == QString::fromUtf8("已连接到行情服务器"); }));
    server.Stop();
    ASSERT_TRUE(WaitMessage("与服务器的连接已断开，请检查您的网络！", 20000));
    EXPECT_TRUE(WaitFor([&] { return panes->Text(2) == QString::fromUtf8("与行情服务器的连接已断开"); }, 2000))
        << panes->Text(2).toStdString();
}

TEST_F(WindowedClientTest, LinkPaneMarksAQuietFeedDuringTradingHours)
{
    // The feed's clock: a Wednesday, 10:00 in Beijing (02:00 UTC, 2024-06-05), running on from
    // there, and able to jump ahead.
    const FeedClock system = FeedClock::System();
    const int64_t startMono = system.monotonicMs();
    constexpr int64_t kWednesdayMorning = 1717552800000;
    auto skip = std::make_shared<std::atomic<int64_t>>(0);
    QuoteFeedMonitor::GetInstance().SetClock(
        {[=] { return kWednesdayMorning + system.monotonicMs() - startMono + skip->load(); },
         [=] { return system.monotonicMs() + skip->load(); }});
    struct RestoreClock {
        ~RestoreClock() { QuoteFeedMonitor::GetInstance().SetClock(FeedClock::System()); }
    } restore;

    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    // The quote list subscribes to the incremental reports.
    Frame()->OnCommand(ID_QUOTE_LIST);
    const CStatusPanes* panes = Frame()->StatusPanes();
    const QString connected = QString::fromUtf8("已连接到行情服务器");
    ASSERT_TRUE(WaitFor([&] {
        return panes->Text(2) == connected && panes->Pane(2)->toolTip().startsWith(QString::fromUtf8("行情更新于 "));
    }, 10000)) << panes->Pane(2)->toolTip().toStdString();
    // Reports every 100 ms: nothing marked.
    RunEventsFor(1500);
    EXPECT_FALSE(panes->LinkMarkedStale());

    // The market stops; the link stays up and logged in. Ten seconds later the pane is marked.
    ASSERT_TRUE(server.ControlOk("market stop"));
    RunEventsFor(300);
    skip->fetch_add(11000);
    ASSERT_TRUE(WaitFor([&] { return panes->StaleMark()->isVisible(); }, 5000));
    EXPECT_EQ(panes->Text(2), connected);
    EXPECT_TRUE(panes->Pane(2)->toolTip().contains(QString::fromUtf8("秒未收到行情推送")))
        << panes->Pane(2)->toolTip().toStdString();

    // Reports come back: the mark goes.
    ASSERT_TRUE(server.ControlOk("market start"));
    ASSERT_TRUE(WaitFor([&] { return !panes->StaleMark()->isVisible(); }, 5000));
    EXPECT_FALSE(panes->Pane(2)->toolTip().contains(QString::fromUtf8("未收到")));
    EXPECT_EQ(panes->Text(2), connected);
}

// The windowed client as shipped: its own reconnection schedule.
class WindowedClientShippedScheduleTest : public WindowedClientTest {
protected:
    SessionTimings Timings() const override { return {}; }
};

TEST_F(WindowedClientShippedScheduleTest, ADroppedLinkIsBackAndReceivingWithinFiveSeconds)
{
    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    const CStatusPanes* panes = Frame()->StatusPanes();
    const QString connected = QString::fromUtf8("已连接到行情服务器");
    // A second drop soon after the first: the login between them did not hold for a minute,
    // so the back-off goes on (about a second) instead of starting at once again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string before = SubscribedPeer();
        ASSERT_FALSE(before.empty());
        QElapsedTimer sinceDrop;
        ASSERT_TRUE(server.ControlOk("drop-all"));
        sinceDrop.start();
        // A new link, logged in with its index subscriptions, and a quote report after that.
        ASSERT_TRUE(WaitFor([&] {
            const std::string now = SubscribedPeer();
            return !now.empty() && now != before;
        }, 5000));
        const int64_t subscribedAt = FeedClock::System().utcMs();
        ASSERT_TRUE(WaitFor([&] {
            const FeedFreshness f = QuoteFeedMonitor::GetInstance().Check(true);
            return f.received && f.lastReportUtcMs >= subscribedAt;
        }, 5000));
        const qint64 backMs = sinceDrop.elapsed();
        std::printf("[reconnect] windowed client: drop %d back and receiving after %lld ms\n", round,
                    static_cast<long long>(backMs));
        EXPECT_LE(backMs, 5000);
        if (round == 2)
            EXPECT_GE(backMs, 800); // the second wait of the schedule, at its shortest
        EXPECT_TRUE(WaitFor([&] { return panes->Text(2) == connected; }, 2000)) << panes->Text(2).toStdString();
        EXPECT_TRUE(Frame()->isVisible());
        EXPECT_EQ(View().CurrentMessageBox(), nullptr);
    }
}

TEST_F(WindowedClientTest, APopupDismissedWithIgnoreStaysDismissedAfterTheLinkComesBack)
{
    ASSERT_TRUE(LogInByHand("alice", "pw1"));
    CPopMsgManager& popups = CPopMsgManager::GetInstance();
    int documents = 0;
    QObject counting;
    QObject::connect(&popups, &CPopMsgManager::documentHandled, &counting, [&documents](int, int) { ++documents; });
    auto openPopup = [&popups]() -> CPopMsgDlg* {
        for (size_t i = 0; i < popups.EntryCount(); ++i) {
            CPopMsgDlg* dlg = static_cast<CPopMsgThread*>(popups.Entry(i))->Dialog();
            if (dlg != nullptr && !dlg->Closed() && dlg->isVisible())
                return dlg;
        }
        return nullptr;
    };
    auto receipts = [&] {
        auto lines = server.Control("receipts");
        lines.pop_back();
        return lines;
    };
    ASSERT_TRUE(server.ControlOk("clear-records"));
    const auto answer = server.Control("popup system:alice 到价提醒|浦发银行@#$最新价 9.87 元|@receipt|");
    ASSERT_EQ(answer.back().rfind("OK", 0), 0u) << answer.back();
    CPopMsgDlg* dlg = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dlg = openPopup()) != nullptr; }, 10000));
    QTest::mouseClick(dlg->Control(CPopMsgDlg::IDC_IGNORE), Qt::LeftButton);
    ASSERT_TRUE(dlg->Closed());
    ASSERT_TRUE(WaitFor([&] { return receipts().size() == 1; }, 5000));

    // The link drops; the new login asks for the seven pop-up documents again, the user's own
    // among them, and the message does not come back.
    const int before = documents;
    ASSERT_TRUE(server.ControlOk("drop-all"));
    ASSERT_TRUE(WaitFor([&] { return documents >= before + 7; }, 15000)) << documents - before;
    RunEventsFor(500);
    EXPECT_EQ(openPopup(), nullptr);
    EXPECT_EQ(popups.OpenCount(), 0u);
    EXPECT_EQ(receipts().size(), 1u);
}

} // namespace
