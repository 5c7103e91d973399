#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "core/messages.h"
#include "link/quote_feed.h"
#include "login/login_interfaces.h"
#include "ui/mainframe/frame_menus.h"

class CChildFrame;
class CMdiChildFrame;
class CStatusPanes;
class QMdiArea;
class QMdiSubWindow;
class PostedMessage;

// The login state the frame shows and acts on (read from the login logic's flags).
struct FrameSessionState {
    bool logined = false;
    bool guest = false;
    int32_t reconnectCount = 0;
};

// What the main frame needs of the rest of the program. Every hook is called on the GUI
// thread; a hook left empty does nothing (or answers "no").
struct MainFrameHooks {
    // The latest 71-byte index record of a market (MARKET_SH, MARKET_SZ); the link writes the
    // store under its lock before it posts WMU_INDEX_SH / WMU_INDEX_SZ. Empty: none yet.
    std::function<std::string(int32_t market)> indexRecord;
    std::function<FrameSessionState()> session;
    // Whether the quotes keep coming, for the link pane's tooltip and stale mark; read once a
    // second. Empty: the pane has neither.
    std::function<FeedFreshness()> feedFreshness;
    // Sets the link's ExitPending and sends the guest sign-off; true when it went out.
    std::function<bool()> guestSignOff;
    // WMU_RELOGIN to the login logic: the dialog comes back for a new login.
    std::function<void()> relogin;
    // The frame was shown: the login logic's m_bRelogin is cleared.
    std::function<void()> clearRelogin;
    // The login dialog is to go away (the frame was shown, or closed while hidden). The login
    // logic hides it: it must know whether its dialog is on screen.
    std::function<void()> hideLoginDialog;
    // 32811 and 32813, called only while logged in: the help page in the system browser,
    // the about page in the browser window.
    std::function<void()> openHelpPage;
    std::function<void()> openAboutPage;
    // 32809 (modal system settings) and 32784 (modal bound-programs dialog).
    std::function<void()> systemSettings;
    std::function<void()> boundProgramsDialog;
    // The names of the bound programs for the "常用软件" menu (UTF-8), and starting one.
    std::function<std::vector<std::string>()> boundProgramNames;
    std::function<void(int index)> launchBoundProgram;
    // WMU_NEW_VERSION: the update prompt.
    std::function<void()> newVersion;
    // The auto-update's m_bUpdateReady: the next close request ends the program.
    std::function<bool()> updateReady;
    // The user's close choice (the settings' ExitFlag, an ExitChoice): what the close box of
    // the frame on screen does. Empty: hide to the tray.
    std::function<uint32_t()> exitFlag;
    // The browser windows: hide the embedded one, close the new-window ones, destroy the
    // embedded one at exit.
    std::function<void()> hideBrowser;
    std::function<void()> closeNewWindowBrowsers;
    std::function<void()> destroyBrowser;
    // The single-instance marker goes away when the frame starts to close for real.
    std::function<void()> removeInstanceMarker;
    // IMainWindowLink::PostValidateToTrackView, carried to the GUI thread.
    std::function<void()> validateTrackView;
    // Whether a notification area is there to hide into, asked at each close or minimise.
    // Empty: Qt's answer (QSystemTrayIcon::isSystemTrayAvailable).
    std::function<bool()> trayAvailable;
};

// The main window: an MDI frame holding the tracking view and the quote list, with menus 128 /
// 130 / 175 following the active child, a three-pane status bar (Shanghai and Shenzhen indices,
// link state) and the close rules (hide to the tray; exit, with a guest sign-off first).
// Posted messages (WMU_*) reach it with PostMessage(frame, ...). Show it with showMaximized().
class CMainFrame : public QMainWindow, public IMainWindowLink {
    Q_OBJECT
public:
    enum : int { ID_SIGNOFF_TIMER = 108 };
    static constexpr int kSignOffWaitMs = 30000;
    // How often the frame checks whether a notification area is there.
    static constexpr int kTrayCheckMs = 1000;

    explicit CMainFrame(MainFrameHooks hooks, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The login dialog's window, attached to and detached from the frame (never shown or
    // hidden by it: see hideLoginDialog).
    void SetLoginDialog(QWidget* dialog);
    // How long an exit waits for the answer to the guest sign-off (timer 108).
    void SetSignOffWaitMs(int ms);

    // The children. The frame takes the view into a new child window and returns it.
    CChildFrame* AddTrackingView(QWidget* view, const QString& title = {});
    QMdiSubWindow* AddQuoteList(QWidget* view, const QString& title = {});
    // A child that closes like any document window (the 自选股).
    QMdiSubWindow* AddChild(ChildKind kind, QWidget* view, const QString& title);
    QMdiSubWindow* FindChild(ChildKind kind) const;
    void ActivateChild(QMdiSubWindow* child);
    ChildKind ActiveChildKind() const;
    QMdiArea* MdiArea() const { return m_pMdiArea; }
    // m_pTrackView: the tracking view, set by the view when it is first shown; pop-ups read it.
    void SetTrackView(QWidget* view) { m_pTrackView = view; }
    QWidget* TrackView() const { return m_pTrackView; }

    // Menu commands (also reached from the menus).
    void OnCommand(int command);
    int CurrentMenuId() const { return m_nMenuId; }

    // The tray menu's exit: m_bExitRequested, then a close request (any thread).
    void RequestExit();
    bool ExitRequested() const { return m_bExitRequested.load(); }
    bool WaitingForSignOff() const { return m_signOffTimer.isActive(); }
    bool ClosedForReal() const { return m_bClosed; }

    CStatusPanes* StatusPanes() const { return m_pPanes; }
    void RefreshIndexPane(int pane);
    // The link pane from the login flags as they are now.
    void RefreshLinkPaneNow();
    // The link pane's tooltip and stale mark from the feedFreshness hook, now.
    void RefreshFeedFreshness();

    // IMainWindowLink (any thread; the answers are thread-safe reads).
    bool MainWindowExists() const override;
    void ShowMainWindow(bool show) override;
    void AttachDialog(bool attach) override;
    void PostShowLinkState(LinkPaneState state) override;
    void RefreshLinkPane(LinkPaneState state) override;
    void PostValidateToTrackView() override;
    bool QuoteListOpen() const override;

signals:
    // 32775: open or bring forward the quote list.
    void openQuoteListRequested();
    // 32776 (F6): open or bring forward the 自选股.
    void openWatchlistRequested();
    // 57600: open another tracking page.
    void newTrackingPageRequested();
    // The frame closed for real: the program ends.
    void closedForReal();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void OnMessage(const PostedMessage& msg);
    void OnCloseRequest();
    void LeaveForExit();
    void CloseForReal();
    void HideToTray();
    bool TrayAvailable() const;
    void CheckTray();
    void BuildMenu(int menuId);
    void AddAccelerators();
    // Offers a command to the active child's view; false when none took it.
    bool RouteToActiveView(int command);
    void UpdateMenuForActiveChild();
    void FillBoundPrograms(class QMenu* menu);
    void ShowAboutBox();
    void UpdateTitle();
    QString ComposedTitle() const;
    FrameSessionState Session() const;
    template <class F> void OnGuiThread(F&& call);

    MainFrameHooks m_hooks;
    QMdiArea* m_pMdiArea = nullptr;
    CStatusPanes* m_pPanes = nullptr;
    QPointer<QWidget> m_pLoginDialog;
    QPointer<QWidget> m_pTrackView;
    QTimer m_signOffTimer;
    QTimer m_feedTimer;
    QTimer m_trayCheckTimer;
    bool m_bMenuHadTray = true;   // whether the menu bar was built with a notification area
    bool m_bHiddenToTray = false; // hidden by the close box or minimising, not by a re-login
    int m_nMenuId = 0;
    bool m_bSysSetOpen = false;
    bool m_bRealClose = false;
    bool m_bClosed = false;
    std::atomic<bool> m_bExitRequested{false};
    std::atomic<bool> m_bExists{true};
    std::atomic<bool> m_bQuoteListOpen{false};
};
