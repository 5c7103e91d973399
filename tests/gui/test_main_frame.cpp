/*
 * Checks how the main window hides, closes, exits and switches its menus, and how its child
 * windows and commands behave. The frame reaches the rest of the program through hooks; here they
 * raise counters in Calls or answer from plain fields of the fixture. A test therefore sets a
 * field such as session or trayAvailable, acts on the frame, lets events run and reads the
 * counters. Hiding and really closing are kept apart throughout: closedForReal is counted in
 * calls.closed, which has to stay 0 while the frame is merely hidden.
 */
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMdiSubWindow>

#include "core/messages.h"
#include "gui_wait.h"
#include "platform/version_block.h"
#include "ui/mainframe/about_dlg.h"
#include "ui/mainframe/child_frames.h"
#include "ui/mainframe/close_rules.h"
#include "ui/mainframe/main_frame.h"

namespace {

// The texts come back raw, with the & of the shortcut letter, in the order of the bar.
QStringList TopLevelTexts(QMenuBar* bar)
{
    QStringList texts;
    for (QAction* a : bar->actions())
        texts << a->text();
    return texts;
}

// Searches the bar and the menus directly under it, not submenus further down. Returns null if the
// id is missing, which some tests use to prove that an item is absent.
QAction* FindAction(QMenuBar* bar, int id)
{
    for (QAction* top : bar->actions()) {
        // An action without data reads as 0, so an id of 0 would match the first such entry.
        if (top->data().toInt() == id)
            return top;
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (a->data().toInt() == id)
                    return a;
    }
    return nullptr;
}

// Counts of what the frame asked the rest of the program to do.
struct Calls {
    int signOff = 0, relogin = 0, clearRelogin = 0, hideLogin = 0, help = 0, aboutPage = 0, settings = 0;
    int hideBrowser = 0, closeBrowsers = 0, destroyBrowser = 0, marker = 0, newVersion = 0;
    // launched holds the index of the program and not a count. It starts at -1 because 0 is the
    // index of the first program.
    int closed = 0, quoteList = 0, newPage = 0, validate = 0, launched = -1;
};

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest()
    {
        MainFrameHooks h;
        // The hooks read the fixture's fields when they are called, so a test can change session,
        // updateReady or trayAvailable after the frame is built.
        h.session = [this] { return session; };
        // The result tells the frame whether the sign-off was sent, and so whether an answer is
        // worth waiting for.
        h.guestSignOff = [this] { ++calls.signOff; return signOffSent; };
        h.relogin = [this] { ++calls.relogin; };
        h.clearRelogin = [this] { ++calls.clearRelogin; };
        // The login logic hides its dialog when asked; here at once.
        h.hideLoginDialog = [this] {
            ++calls.hideLogin;
            loginDialog->hide();
        };
        h.openHelpPage = [this] { ++calls.help; };
        h.openAboutPage = [this] { ++calls.aboutPage; };
        h.systemSettings = [this] {
            ++calls.settings;
            // A second request while the modal dialog runs must not open another.
            frame->OnCommand(ID_SYS_SET);
        };
        h.boundProgramNames = [] { return std::vector<std::string>{"记事本", "计算器"}; };
        // The frame passes the position in the list of boundProgramNames, counted from 0.
        h.launchBoundProgram = [this](int i) { calls.launched = i; };
        h.newVersion = [this] { ++calls.newVersion; };
        h.updateReady = [this] { return updateReady; };
        h.hideBrowser = [this] { ++calls.hideBrowser; };
        h.closeNewWindowBrowsers = [this] { ++calls.closeBrowsers; };
        h.destroyBrowser = [this] { ++calls.destroyBrowser; };
        h.removeInstanceMarker = [this] { ++calls.marker; };
        h.validateTrackView = [this] { ++calls.validate; };
        h.trayAvailable = [this] { return trayAvailable; };
        frame = std::make_unique<CMainFrame>(std::move(h));
        QObject::connect(frame.get(), &CMainFrame::closedForReal, [this] { ++calls.closed; });
        QObject::connect(frame.get(), &CMainFrame::openQuoteListRequested, [this] { ++calls.quoteList; });
        QObject::connect(frame.get(), &CMainFrame::newTrackingPageRequested, [this] { ++calls.newPage; });
        // The hideLoginDialog hook uses this pointer, so the dialog must exist before a test makes
        // the frame show or close.
        loginDialog = std::make_unique<QDialog>();
        frame->SetLoginDialog(loginDialog.get());
    }

    ~MainFrameTest() override
    {
        // The frame goes first, since it holds a plain pointer to the dialog and its hooks use it.
        frame.reset();
        loginDialog.reset();
    }

    void ShowFrame()
    {
        frame->showMaximized();
        ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    }

    FrameSessionState session;
    bool signOffSent = true;
    bool updateReady = false;
    bool trayAvailable = true;
    Calls calls;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<QDialog> loginDialog;
};

TEST(CloseRules, DecideTheCloseStep)
{
    struct Case {
        FrameCloseState state;
        CloseStep step;
    };
    // Four flags, then the close choice, which takes its default where it is left out. The rows
    // with the first flag set expect CloseNow whatever the others hold. With the second flag set
    // the frame closes, after a sign-off if the third is set too. With both clear, the fourth
    // tells a frame on screen from a hidden one, and the choice counts only for the frame on
    // screen.
    const Case cases[] = {
        {{false, false, false, true}, CloseStep::HideFrame},
        {{false, false, true, true}, CloseStep::HideFrame},
        {{false, false, false, false}, CloseStep::HideLoginDialog},
        {{false, true, false, true}, CloseStep::CloseNow},
        {{false, true, true, false}, CloseStep::SignOffThenWait},
        {{true, false, false, true}, CloseStep::CloseNow},
        {{true, true, true, true}, CloseStep::CloseNow},
        // The close choice of the frame on screen: 1 logs in again, 2 exits; a value that is
        // no choice hides. A hidden frame's close only hides the login dialog.
        {{false, false, false, true, 1}, CloseStep::Relogin},
        {{false, false, false, true, 2}, CloseStep::CloseNow},
        {{false, false, true, true, 2}, CloseStep::SignOffThenWait},
        {{false, false, false, true, 7}, CloseStep::HideFrame},
        {{false, false, false, false, 2}, CloseStep::HideLoginDialog},
        {{false, true, false, true, 1}, CloseStep::CloseNow},
        {{true, false, false, true, 1}, CloseStep::CloseNow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideClose(c.state), c.step);
}

TEST_F(MainFrameTest, CloseBoxHidesToTheTray)
{
    ShowFrame();
    frame->close();
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    // Leaves time for a late closedForReal before the count is checked.
    RunEventsFor(50);
    EXPECT_EQ(calls.closed, 0);
    EXPECT_FALSE(frame->ClosedForReal());
    // A hidden frame still counts as existing; that changes only with a real close.
    EXPECT_TRUE(frame->MainWindowExists());
    EXPECT_EQ(calls.hideBrowser, 1);
    EXPECT_EQ(calls.closeBrowsers, 1);
    // Hiding keeps the browser for the next time the frame is shown; destroying it belongs to the
    // real exit.
    EXPECT_EQ(calls.destroyBrowser, 0);

    // Closed again while hidden: only the login dialog goes away.
    loginDialog->show();
    // Earlier steps may already have called the hook, so the check is for one more call and not
    // for a total.
    const int hides = calls.hideLogin;
    frame->close();
    // Checked without running events: the hook must have been called inside close().
    EXPECT_EQ(calls.hideLogin, hides + 1);
    EXPECT_FALSE(loginDialog->isVisible());
    RunEventsFor(50);
    EXPECT_EQ(calls.closed, 0);
}

TEST_F(MainFrameTest, MinimiseHidesInsteadOfMinimising)
{
    ShowFrame();
    frame->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    // The frame must end up hidden without the minimised state, not merely minimised.
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_EQ(calls.hideBrowser, 1);
    EXPECT_EQ(calls.closeBrowsers, 1);
    EXPECT_EQ(calls.closed, 0);
}

// A desktop without a notification area: hidden, the frame could not be found again.
TEST_F(MainFrameTest, WithoutATrayCloseAndMinimiseKeepTheFrameMinimisedAndExitEnds)
{
    // Set before the first close, because the frame asks the hook to decide between hiding and
    // minimising.
    trayAvailable = false;
    // Logged in, with the flag that calls for a sign-off clear, so the exit at the end of the test
    // need not wait for an answer.
    session = {true, false, 0};
    ShowFrame();
    frame->close();
    ASSERT_TRUE(WaitFor([&] { return frame->isMinimized(); }));
    RunEventsFor(100);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->isMinimized());
    EXPECT_EQ(calls.hideBrowser, 1);
    EXPECT_EQ(calls.closed, 0);

    ShowFrame();
    // Takes away just the minimised flag and keeps the rest, such as maximised, so that
    // showMinimized() below is a real change of state.
    frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->showMinimized();
    RunEventsFor(100);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->isMinimized());

    // The tracking view's menu has no 退出 of its own; without a tray the bar gets 57665, which
    // ends the program instead of hiding it.
    frame->AddTrackingView(new QWidget);
    ASSERT_EQ(frame->CurrentMenuId(), 130);
    QAction* exit = FindAction(frame->menuBar(), ID_APP_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QString::fromUtf8("退出(&X)"));
    exit->trigger();
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
    EXPECT_TRUE(frame->ClosedForReal());
}

TEST_F(MainFrameTest, TheTrayGoingAwayBringsTheHiddenFrameBackMinimised)
{
    ShowFrame();
    frame->close();
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    // Waits longer than one check interval: while the tray is there, the regular check must leave
    // the hidden frame alone.
    RunEventsFor(CMainFrame::kTrayCheckMs + 200);
    EXPECT_FALSE(frame->isVisible());
    trayAvailable = false;
    // The frame finds out at its next check, so up to three intervals are allowed.
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }, CMainFrame::kTrayCheckMs * 3));
    EXPECT_TRUE(frame->isMinimized());
    EXPECT_EQ(calls.closed, 0);

    frame->AddTrackingView(new QWidget);
    EXPECT_NE(FindAction(frame->menuBar(), ID_APP_EXIT), nullptr);

    // With a tray again, the bar is as specified and closing hides once more.
    trayAvailable = true;
    // The extra exit item has to go again once a check finds the tray.
    EXPECT_TRUE(WaitFor([&] { return FindAction(frame->menuBar(), ID_APP_EXIT) == nullptr; },
                        CMainFrame::kTrayCheckMs * 3));
    ShowFrame();
    // The frame came back minimised. The flag is cleared so that the close is that of a normal
    // frame on screen.
    frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->close();
    EXPECT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
}

TEST_F(MainFrameTest, ShowingTheFrameHidesTheLoginDialog)
{
    loginDialog->show();
    frame->ShowMainWindow(true);
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    EXPECT_FALSE(loginDialog->isVisible());
    // A lower bound, because it does not matter if the frame asks more than once on the way to
    // being shown.
    EXPECT_GE(calls.hideLogin, 1);
    EXPECT_GE(calls.clearRelogin, 1);
}

TEST_F(MainFrameTest, ExitWithANamedLoginClosesAtOnce)
{
    session = {true, false, 0};
    ShowFrame();
    frame->RequestExit();
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
    EXPECT_TRUE(frame->ClosedForReal());
    // The C++ object is still alive here, but after a real close the frame no longer counts as an
    // existing main window.
    EXPECT_FALSE(frame->MainWindowExists());
    EXPECT_EQ(calls.signOff, 0);
    // The clean-up hooks must run exactly once each in a real close.
    EXPECT_EQ(calls.marker, 1);
    EXPECT_EQ(calls.destroyBrowser, 1);
    EXPECT_EQ(calls.closeBrowsers, 1);
}

TEST_F(MainFrameTest, ExitAnonymousWaitsForTheSignOffAnswer)
{
    // The second flag is what sets this session apart from the one in
    // ExitWithANamedLoginClosesAtOnce, and it makes the exit wait for a sign-off.
    session = {true, true, 0};
    ShowFrame();
    frame->RequestExit();
    ASSERT_TRUE(WaitFor([&] { return calls.signOff == 1; }));
    // No answer is posted during these 100 ms, so the frame has to stay open and waiting.
    RunEventsFor(100);
    EXPECT_EQ(calls.closed, 0);
    EXPECT_TRUE(frame->WaitingForSignOff());
    EXPECT_TRUE(frame->MainWindowExists());

    // Plays the part of the link, which reports the end of the sign-off with this message.
    PostMessage(frame.get(), WMU_LOGOUT_DONE);
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
    EXPECT_FALSE(frame->WaitingForSignOff());
    // A second close, for instance from the wait timer, would raise the count to 2.
    RunEventsFor(50);
    EXPECT_EQ(calls.closed, 1);
}

TEST_F(MainFrameTest, ExitAnonymousClosesAtOnceWhenTheSignOffCannotBeSent)
{
    session = {true, true, 0};
    // The hook now reports that nothing was sent. No answer could follow, so the frame must not
    // start to wait.
    signOffSent = false;
    ShowFrame();
    frame->RequestExit();
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
    EXPECT_EQ(calls.signOff, 1);
}

TEST_F(MainFrameTest, SignOffTimerClosesAnywayWhenNoAnswerComes)
{
    session = {true, true, 0};
    // Shortens the wait before the exit is requested, so the test does not sit through the normal
    // one.
    frame->SetSignOffWaitMs(150);
    ShowFrame();
    frame->RequestExit();
    ASSERT_TRUE(WaitFor([&] { return calls.signOff == 1; }));
    // The sign-off is out and the timer still runs, so the frame may not have closed yet.
    EXPECT_EQ(calls.closed, 0);
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }, 3000));
    EXPECT_TRUE(frame->ClosedForReal());
}

TEST_F(MainFrameTest, UpdateReadyOrBrowserClosedEndsTheProgram)
{
    ShowFrame();
    // The same close() that hides the frame in CloseBoxHidesToTheTray now ends the program,
    // because the hook reports an update.
    updateReady = true;
    frame->close();
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
    EXPECT_EQ(calls.signOff, 0);
}

TEST_F(MainFrameTest, BrowserClosedMessageClosesForReal)
{
    ShowFrame();
    PostMessage(frame.get(), WMU_BROWSER_CLOSED);
    ASSERT_TRUE(WaitFor([&] { return calls.closed == 1; }));
}

TEST_F(MainFrameTest, NewVersionGoesToItsHook)
{
    PostMessage(frame.get(), WMU_NEW_VERSION);
    ASSERT_TRUE(WaitFor([&] { return calls.newVersion == 1; }));
    // The message is handed on and must not be taken for a reason to close.
    EXPECT_EQ(calls.closed, 0);
}

TEST_F(MainFrameTest, TrackingChildNeverClosesAndBringsTheQuoteListForward)
{
    ShowFrame();
    CChildFrame* tracking = frame->AddTrackingView(new QLabel("tracking"));
    EXPECT_TRUE(tracking->isMaximized());
    // The missing close button is not enough, since close() can be called in other ways; the steps
    // below check that it is refused.
    EXPECT_FALSE(tracking->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(frame->QuoteListOpen());
    QMdiSubWindow* quotes = frame->AddQuoteList(new QLabel("quotes"));
    EXPECT_TRUE(frame->QuoteListOpen());

    // Adding the quote list made it the active child, so the tracking view is brought back before
    // its close is tried.
    frame->ActivateChild(tracking);
    ASSERT_EQ(frame->ActiveChildKind(), ChildKind::Tracking);
    tracking->close();
    RunEventsFor(50);
    // The close was refused: the same child is still there, and the list has come to the front in
    // its place.
    EXPECT_EQ(frame->FindChild(ChildKind::Tracking), tracking);
    EXPECT_EQ(frame->MdiArea()->currentSubWindow(), quotes);

    // The list's frame refuses to close and brings the tracking view forward.
    frame->ActivateChild(quotes);
    quotes->close();
    RunEventsFor(50);
    EXPECT_EQ(frame->FindChild(ChildKind::QuoteList), quotes);
    EXPECT_EQ(frame->MdiArea()->currentSubWindow(), tracking);

    // Without a quote list (it only goes with the frame) a close of the tracking child
    // changes nothing.
    delete quotes;
    // Deleted directly, because close() is refused by this child as shown above. The frame must
    // notice that it is gone.
    ASSERT_TRUE(WaitFor([&] { return !frame->QuoteListOpen(); }));
    EXPECT_EQ(frame->FindChild(ChildKind::QuoteList), nullptr);
    tracking->close();
    RunEventsFor(50);
    // With no list to bring forward, the refused close has no other effect.
    EXPECT_EQ(frame->FindChild(ChildKind::Tracking), tracking);
    EXPECT_EQ(calls.closed, 0);
}

TEST_F(MainFrameTest, MenusFollowTheActiveChild)
{
    ShowFrame();
    // Without a child the frame shows menu 128; an active tracking view brings 130 and an active
    // quote list 175.
    EXPECT_EQ(frame->CurrentMenuId(), 128);
    EXPECT_EQ(TopLevelTexts(frame->menuBar()),
              (QStringList{"文件(&F)", "打开登录界面", "全部A股排名", "自选股(&W)", "查看(&V)", "帮助(&H)"}));
    // Qt shows the part after the tab as the shortcut, but text() returns it as part of the
    // string.
    EXPECT_EQ(FindAction(frame->menuBar(), ID_FILE_NEW)->text(), QString::fromUtf8("新建(&N)\tCtrl+N"));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_APP_ABOUT)->text(), QString::fromUtf8("版本(&B)"));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_APP_EXIT)->text(), QString::fromUtf8("退出(&X)"));

    CChildFrame* tracking = frame->AddTrackingView(new QLabel("tracking"));
    // The bar is rebuilt when the active child changes, which may need a turn of the event loop.
    ASSERT_TRUE(WaitFor([&] { return frame->CurrentMenuId() == 130; }));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_RELOGIN)->text(), QString::fromUtf8("切换用户(&Q)"));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_SYS_SET)->text(), QString::fromUtf8("设置(&S)"));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_ABOUT_PAGE)->text(), QString::fromUtf8("关于Quorvex跟踪(&A)"));
    // The list must stay reachable while the tracking view is active.
    EXPECT_EQ(TopLevelTexts(frame->menuBar()), (QStringList{"切换用户(&Q)", "全部A股排名", "自选股(&W)", "设置(&S)", "帮助(&H)"}));

    frame->AddQuoteList(new QLabel("quotes"));
    ASSERT_TRUE(WaitFor([&] { return frame->CurrentMenuId() == 175; }));
    EXPECT_EQ(TopLevelTexts(frame->menuBar()),
              (QStringList{"切换用户", "全部A股排名", "自选股(&W)", "设置(&S)", "常用软件", "查看(&V)", "窗口(&W)", "帮助(&H)"}));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_APP_ABOUT)->text(), QString::fromUtf8("关于 Quorvex(&A)..."));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_OUTSOFT_SET)->text(), QString::fromUtf8("设置"));
    EXPECT_EQ(FindAction(frame->menuBar(), ID_WINDOW_TILE_HORZ)->text(), QString::fromUtf8("平铺(&T)"));

    frame->ActivateChild(tracking);
    ASSERT_TRUE(WaitFor([&] { return frame->CurrentMenuId() == 130; }));
}

TEST_F(MainFrameTest, CommandsReachTheirHandlers)
{
    ShowFrame();
    // Menu 128: opening documents does not exist here, the page set-up does.
    ASSERT_EQ(frame->CurrentMenuId(), 128);
    EXPECT_FALSE(FindAction(frame->menuBar(), ID_FILE_OPEN)->isEnabled());
    EXPECT_TRUE(FindAction(frame->menuBar(), ID_FILE_PRINT_SETUP)->isEnabled());
    // trigger() calls the handlers directly, so the counters can be read without waiting.
    FindAction(frame->menuBar(), ID_QUOTE_LIST)->trigger();
    FindAction(frame->menuBar(), ID_FILE_NEW)->trigger();
    FindAction(frame->menuBar(), ID_RELOGIN)->trigger();
    EXPECT_EQ(calls.quoteList, 1);
    EXPECT_EQ(calls.newPage, 1);
    EXPECT_EQ(calls.relogin, 1);

    // Help and about pages only while logged in.
    frame->OnCommand(ID_HELP_PAGE);
    frame->OnCommand(ID_ABOUT_PAGE);
    // The session starts out not logged in, so both commands are dropped before they reach their
    // hooks.
    EXPECT_EQ(calls.help, 0);
    EXPECT_EQ(calls.aboutPage, 0);
    // The hook returns a fresh copy of session on each call, so the change takes effect with the
    // next command.
    session.logined = true;
    frame->OnCommand(ID_HELP_PAGE);
    frame->OnCommand(ID_ABOUT_PAGE);
    EXPECT_EQ(calls.help, 1);
    EXPECT_EQ(calls.aboutPage, 1);

    frame->OnCommand(ID_SYS_SET);
    // The systemSettings hook sends the same command again while it runs. If the frame let it
    // through, the count would go past 1.
    EXPECT_EQ(calls.settings, 1);
    frame->OnCommand(ID_SYS_SET);
    // The block ends with the dialog: a later request opens the settings again.
    EXPECT_EQ(calls.settings, 2);

    // The exit item of the menu is a close request: it hides.
    frame->OnCommand(ID_APP_EXIT);
    // With a tray, this command only hides the frame; it ends the program when there is no tray,
    // as tested further up.
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    EXPECT_EQ(calls.closed, 0);
}

TEST_F(MainFrameTest, BoundProgramsAreListedUnderTheirMenu)
{
    ShowFrame();
    frame->AddQuoteList(new QLabel("quotes"));
    ASSERT_TRUE(WaitFor([&] { return frame->CurrentMenuId() == 175; }));
    QMenu* bound = nullptr;
    for (QAction* a : frame->menuBar()->actions())
        if (a->text() == QString::fromUtf8("常用软件"))
            bound = a->menu();
    ASSERT_NE(bound, nullptr);
    // The menu is filled when it is about to open, so the signal is sent by hand instead of
    // opening a popup.
    emit bound->aboutToShow();
    emit bound->aboutToShow(); // filled afresh, not twice
    QList<QAction*> items;
    for (QAction* a : bound->actions())
        if (!a->isSeparator())
            items << a;
    // One fixed entry plus the two names from the hook; a second filling that did not clear the
    // first would give more.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), QString::fromUtf8("计算器"));
    // The id is the first one of the range plus the index, so the second program has
    // ID_OUTSOFT_FIRST + 1 and launches index 1.
    EXPECT_EQ(items[2]->data().toInt(), ID_OUTSOFT_FIRST + 1);
    items[2]->trigger();
    EXPECT_EQ(calls.launched, 1);
}

TEST_F(MainFrameTest, AboutBoxShowsProductAndVersion)
{
    ShowFrame();
    frame->OnCommand(ID_APP_ABOUT);
    CAboutDlg* about = nullptr;
    // OnCommand has returned, so the box does not hold up the caller; it is looked up as a child
    // of the frame once it is visible.
    ASSERT_TRUE(WaitFor([&] {
        about = frame->findChild<CAboutDlg*>();
        return about != nullptr && about->isVisible();
    }));
    const std::string version = OwnVersionInfo().FileVersionDotted();
    // An empty version would let the comparison below pass with nothing but the product name.
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(about->VersionText().toStdString(), "Quorvex " + version);
    EXPECT_EQ(about->windowTitle(), QString::fromUtf8("关于 Quorvex"));
    about->accept();
}

TEST_F(MainFrameTest, LinkCallsFromAnotherThreadAreCarriedOver)
{
    ShowFrame();
    loginDialog->show();
    session = {false, false, 10};
    std::atomic<bool> exists{false};
    std::thread link([&] {
        exists = frame->MainWindowExists();
        frame->AttachDialog(true);
        frame->RefreshLinkPane(LINK_PANE_DISCONNECTED);
        frame->PostValidateToTrackView();
        frame->ShowMainWindow(false);
    });
    // The GUI thread waits here without running events, so none of the calls may depend on it to
    // return. MainWindowExists has to answer at once, while the other effects appear in the
    // WaitFor below.
    link.join();
    EXPECT_TRUE(exists);
    // Hiding was asked for last, so once it shows, the earlier calls can be taken as carried out.
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    EXPECT_EQ(loginDialog->parentWidget(), frame.get());
    // Qt hides a widget when it gets a new parent, so the dialog must have been shown again after
    // it was attached, and it has to stay visible though its parent is hidden.
    EXPECT_TRUE(loginDialog->isVisible());
    EXPECT_EQ(calls.validate, 1);

    std::thread back([&] {
        // A widget deletes its children, but this dialog belongs to the fixture, so it is without
        // a parent again before the fixture is taken down.
        frame->AttachDialog(false);
        frame->ShowMainWindow(true);
    });
    back.join();
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    EXPECT_EQ(loginDialog->parentWidget(), nullptr);
}

} // namespace
