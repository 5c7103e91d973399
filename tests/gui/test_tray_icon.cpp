/*
 * Runs the tray icon against hooks that only count, and checks when it blinks, what a click or
 * menu item leads to, and how it ends the program. A fixture test sets the login and frame flags,
 * triggers the icon, then reads which counters moved. Blinking runs on a timer and can be started
 * by a posted message, so those tests keep the event loop turning with WaitFor before they check.
 * The last tests replace the counters with a real main frame, and with a login view called from a
 * second thread.
 */
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMenu>

#include "core/messages.h"
#include "gui_wait.h"
#include "platform/diag_log.h"
#include "ui/login/login_dlg_view.h"
#include "ui/mainframe/main_frame.h"
#include "ui/popup/tray_icon.h"
#include "ui/popup/tray_rules.h"
#include "ui/ui_resources.h"

namespace {

// QIcon has no equality operator, so icons are compared as pixels; both sides must be rendered at
// the same size for that to work.
QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(32, 32)).toImage();
}

// Collects the diagnostic lines written while it lives.
class DiagLines {
public:
    DiagLines()
    {
        // The lock keeps a line logged on another thread from changing the vector while Count
        // walks it.
        SetDiagLogSink([this](std::string_view line) {
            std::lock_guard g(m_lock);
            m_lines.emplace_back(line);
        });
    }
    // The sink captures this, so it is replaced here, before the members it writes to are
    // destroyed.
    ~DiagLines() { SetDiagLogSink({}); }
    // Counts exact matches of the whole line; a line that merely contains the text adds nothing.
    int Count(const std::string& line)
    {
        std::lock_guard g(m_lock);
        int n = 0;
        for (const std::string& l : m_lines)
            n += l == line;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// How often the action hooks ran; assigning {} sets the counts back to zero between steps.
struct TrayCalls {
    int showMain = 0, showLogin = 0, exitFrame = 0, quit = 0, messagePage = 0;
};

class TrayIconTest : public ::testing::Test {
protected:
    // The hooks read the flags when they are called, so a test may change them after the icon is
    // built. The 40 is the blink period in milliseconds, short enough for a test to see several
    // changes.
    TrayIconTest()
    {
        TrayHooks h;
        h.isLogined = [this] { return logined; };
        h.mainFrameExists = [this] { return frameExists; };
        h.showMainWindow = [this] { ++calls.showMain; };
        h.showLoginDialog = [this] { ++calls.showLogin; };
        h.requestFrameExit = [this] { ++calls.exitFrame; };
        h.quitProgram = [this] { ++calls.quit; };
        h.showMessagePage = [this] { ++calls.messagePage; };
        tray = std::make_unique<CTrayIcon>(std::move(h), 40);
    }

    bool logined = false;
    bool frameExists = false;
    TrayCalls calls;
    // Declared last and so destroyed first, while the flags and counters its hooks refer to still
    // exist.
    std::unique_ptr<CTrayIcon> tray;
};

TEST_F(TrayIconTest, StartsSteadyWithItsMenu)
{
    EXPECT_EQ(tray->IconId(), IDR_TRAY);
    EXPECT_EQ(tray->ToolTip(), QString::fromUtf8("Quorvex"));
    EXPECT_EQ(IconImage(tray->Icon()), IconImage(LoadIconResource(IDR_TRAY)));
    EXPECT_FALSE(tray->IsBlinking());

    const QList<QAction*> items = tray->Menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QString::fromUtf8("打开Quorvex"));
    EXPECT_EQ(items[0]->data().toInt(), 32807);
    EXPECT_EQ(items[1]->text(), QString::fromUtf8("退出"));
    EXPECT_EQ(items[1]->data().toInt(), 32806);
    // The first item is the default one (drawn bold) and the icon's right-click menu.
    EXPECT_EQ(tray->Menu()->defaultAction(), items[0]);
    EXPECT_EQ(tray->SystemTrayIcon()->contextMenu(), tray->Menu());

    // The two tray pictures differ only in their ring, and the default period is 400 ms.
    EXPECT_NE(IconImage(LoadIconResource(IDR_TRAY)), IconImage(LoadIconResource(IDR_TRAY2)));
    // Built without a period, so it takes the default one.
    CTrayIcon standard({});
    standard.StartBlinking();
    EXPECT_TRUE(standard.TimerActive());
    EXPECT_EQ(CTrayIcon::kBlinkMs, 400);
}

TEST_F(TrayIconTest, BlinkingTogglesIconAndTip)
{
    DiagLines diag;
    // Two pop-ups closing close together: one timer, one blinking.
    PostMessage(tray.get(), WMU_TRAY_START_BLANK);
    PostMessage(tray.get(), WMU_TRAY_START_BLANK);
    ASSERT_TRUE(WaitFor([&] { return tray->IsBlinking(); }));
    // The first message alone makes IsBlinking true; the loop runs on a little so that the second
    // is handled before the lines are counted.
    RunEventsFor(5);
    EXPECT_EQ(diag.Count("CLoginDlgV2::StartBlankTray"), 2);
    // Both requests are logged but the timer is set once. The line reads 400 even with this
    // fixture's 40 ms period, so it has to be matched as it stands.
    EXPECT_EQ(diag.Count("this->SetTimer(ID_BLANK_TRAY,400,NULL)"), 1);
    EXPECT_TRUE(tray->TimerActive());

    // A blink alternates two states: the second picture with an empty tip, then the normal picture
    // with the program name.
    ASSERT_TRUE(WaitFor([&] { return tray->IconId() == IDR_TRAY2; }));
    EXPECT_EQ(tray->ToolTip(), QString());
    EXPECT_EQ(IconImage(tray->Icon()), IconImage(LoadIconResource(IDR_TRAY2)));
    ASSERT_TRUE(WaitFor([&] { return tray->IconId() == IDR_TRAY; }));
    EXPECT_EQ(tray->ToolTip(), QString::fromUtf8("Quorvex"));
    EXPECT_EQ(IconImage(tray->Icon()), IconImage(LoadIconResource(IDR_TRAY)));
    // One tick led to the second picture and another back, hence at least two lines; more may have
    // come while waiting.
    EXPECT_GE(diag.Count("Timer:ID_BLANK_TRAY"), 2);
}

// Nobody would see the icon blink: the main window asks for attention each time instead.
TEST(TrayIconWithoutTray, BlinkingAsksTheMainWindowForAttention)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this display has a notification area";
    int alerts = 0;
    TrayHooks hooks;
    hooks.alertMainWindow = [&] { ++alerts; };
    CTrayIcon tray(std::move(hooks), 20);
    PostMessage(&tray, WMU_TRAY_START_BLANK);
    PostMessage(&tray, WMU_TRAY_START_BLANK);
    ASSERT_TRUE(WaitFor([&] { return alerts == 2; }));
    EXPECT_TRUE(tray.IsBlinking());
}

// The login flag is still false here, yet the main window hook runs and not the login one: a
// blinking icon takes its own path, whatever the login state.
TEST_F(TrayIconTest, ClickWhileBlinkingStopsItAndOpensTheMessagePage)
{
    tray->StartBlinking();
    ASSERT_TRUE(WaitFor([&] { return tray->IconId() == IDR_TRAY2; }));
    tray->OnActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray->IsBlinking());
    EXPECT_FALSE(tray->TimerActive());
    EXPECT_EQ(tray->IconId(), IDR_TRAY);
    EXPECT_EQ(tray->ToolTip(), QString::fromUtf8("Quorvex"));
    EXPECT_EQ(calls.showMain, 1);
    EXPECT_EQ(calls.messagePage, 1);
    // At 40 ms a timer left running would tick about three times in this span and change the
    // picture again.
    RunEventsFor(120);
    EXPECT_EQ(tray->IconId(), IDR_TRAY);
    EXPECT_EQ(RealtimeMessageAddress("http://w.example/Msg.aspx"), "http://w.example/Msg.aspx?realtime=1");

    // A double click while blinking does the same.
    tray->StartBlinking();
    tray->OnActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(tray->IsBlinking());
    // The counters were not reset, so the second click brings the total to 2.
    EXPECT_EQ(calls.messagePage, 2);
}

TEST_F(TrayIconTest, ClickWhileSteadyIsTheOpenCommand)
{
    struct Case {
        bool logined, frame;
        int showMain, showLogin;
    };
    const Case cases[] = {
        {false, false, 0, 1},
        {false, true, 0, 1},
        {true, true, 1, 0},
        {true, false, 0, 0}, // logged in, but the dialog is still the only window
    };
    // Each state is tried by click and by the first menu item, with the counters cleared between,
    // since both must have the same effect. For {false, true} that is one login dialog, even
    // though a frame exists.
    for (const Case& c : cases) {
        calls = {};
        logined = c.logined;
        frameExists = c.frame;
        tray->OnActivated(QSystemTrayIcon::Trigger);
        EXPECT_EQ(calls.showMain, c.showMain);
        EXPECT_EQ(calls.showLogin, c.showLogin);
        EXPECT_EQ(calls.messagePage, 0);
        calls = {};
        tray->Menu()->actions()[0]->trigger();
        EXPECT_EQ(calls.showMain, c.showMain);
        EXPECT_EQ(calls.showLogin, c.showLogin);
    }
}

// The same menu item takes two routes: with no frame it quits the program directly, and with one
// it asks the frame to exit and leaves the quit count at 1.
TEST_F(TrayIconTest, ExitEndsThroughTheFrameOnceItExists)
{
    QAction* exit = tray->Menu()->actions()[1];
    exit->trigger();
    EXPECT_EQ(calls.quit, 1);
    EXPECT_EQ(calls.exitFrame, 0);
    frameExists = true;
    exit->trigger();
    EXPECT_EQ(calls.exitFrame, 1);
    EXPECT_EQ(calls.quit, 1);
}

TEST(TrayWithWindows, ExitOfANamedLoginClosesTheFrame)
{
    int closed = 0;
    MainFrameHooks fh;
    fh.session = [] { return FrameSessionState{true, false, 0}; };
    fh.trayAvailable = [] { return true; };
    CMainFrame frame(std::move(fh));
    QObject::connect(&frame, &CMainFrame::closedForReal, [&] { ++closed; });
    frame.show();
    frame.close(); // the close box only hides
    ASSERT_TRUE(WaitFor([&] { return !frame.isVisible(); }));

    TrayHooks th;
    th.isLogined = [] { return true; };
    th.mainFrameExists = [&] { return frame.MainWindowExists(); };
    th.showMainWindow = [&] { frame.ShowMainWindow(true); };
    th.requestFrameExit = [&] { frame.RequestExit(); };
    // Created after the frame its hooks refer to, so it is destroyed before it.
    CTrayIcon tray(std::move(th));
    tray.OnActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(WaitFor([&] { return frame.isVisible(); }));
    tray.OnCommand(CTrayIcon::ID_TRAY_EXIT);
    ASSERT_TRUE(WaitFor([&] { return closed == 1; }));
    EXPECT_FALSE(frame.MainWindowExists());
}

TEST(TrayWithWindows, NewLoginStopsTheBlinkingThroughTheView)
{
    CTrayIcon tray({}, 30);
    CLoginDlgV2View view;
    view.SetTrayIcon(&tray);
    tray.StartBlinking();
    ASSERT_TRUE(WaitFor([&] { return tray.IconId() == IDR_TRAY2; }));
    // The join blocks the thread that handles events, so StopTrayBlinking must return without
    // waiting for that thread. The effect is awaited afterwards, once events run again.
    std::thread link([&] { view.StopTrayBlinking(); });
    link.join();
    ASSERT_TRUE(WaitFor([&] { return !tray.IsBlinking(); }));
    EXPECT_EQ(tray.IconId(), IDR_TRAY);
    EXPECT_EQ(tray.ToolTip(), QString::fromUtf8("Quorvex"));
}

} // namespace
