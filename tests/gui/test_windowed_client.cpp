// The windowed client as a whole, in this test's application, against the development quote
// service: a login typed into the dialog, the main frame, reconnection and the shutdown.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/client_app.h"
#include "demo_server_fixture.h"
#include "gui_wait.h"
#include "link/quote_feed.h"
#include "login/autostart.h"
#include "modal_driver.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "test_paths.h"
#include "ui/login/login_dlg_view.h"
#include "ui/mainframe/frame_menus.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/status_panes.h"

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
        // Reconnection ticks every 300 ms instead of every minute.
        client = std::make_unique<WindowedClient>(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                                                  SessionTimings{300, 10000, 120000});
        ASSERT_TRUE(client->Start());
        // Nothing is remembered yet: the dialog waits for the user.
        ASSERT_TRUE(WaitFor([&] { return View().isVisible(); }, 10000));
    }

    void TearDown() override { client.reset(); }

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

} // namespace
