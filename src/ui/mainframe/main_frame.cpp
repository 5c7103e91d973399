/*
 * Runs the main window: an MDI area whose current child selects the menu bar, a status bar, and
 * the way from a close request to hiding, signing off or ending. Menu items and shortcuts meet in
 * OnCommand, which acts on the frame, emits a signal or calls a hook. Work from other threads
 * arrives as posted messages or queued calls, so widgets are touched on the GUI thread. An exit
 * passes closeEvent twice: the first pass is refused and decided on, the second is accepted
 * because CloseForReal has set its flag.
 */
#include "ui/mainframe/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include "link/status_text.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/version_block.h"
#include "ui/mainframe/about_dlg.h"
#include "ui/mainframe/child_frames.h"
#include "ui/mainframe/close_rules.h"
#include "ui/mainframe/status_panes.h"
#include "ui/mainframe/view_commands.h"
#include "ui/ui_resources.h"

namespace {

// Calling an empty std::function throws, so optional hooks without a result go through this test.
template <class F> void Call(const F& f)
{
    if (f)
        f();
}

// Both ends count: 32800 - 32790 + 1 = 11 programs, with indexes 0 to 10.
constexpr int kMaxBoundPrograms = ID_OUTSOFT_LAST - ID_OUTSOFT_FIRST + 1;

} // namespace

// The session, indexRecord, feedFreshness and trayAvailable hooks are called before the
// constructor returns, so whatever they reach must already be usable.
CMainFrame::CMainFrame(MainFrameHooks hooks, QWidget* parent)
    : QMainWindow(parent), m_hooks(std::move(hooks)), m_signOffTimer(this), m_feedTimer(this),
      m_trayCheckTimer(this)
{
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    setWindowTitle(LoadStringResource(IDR_MAINFRAME));

    m_pMdiArea = new QMdiArea(this);
    m_pMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_pMdiArea);
    // Deferred: a command that opens a child must not see its own menu rebuilt under it.
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this] {
        QMetaObject::invokeMethod(this, [this] { UpdateMenuForActiveChild(); }, Qt::QueuedConnection);
    });

    BuildMenu(MenuIdFor(ChildKind::None));
    AddAccelerators();

    m_pPanes = new CStatusPanes(this);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(m_pPanes, 1);
    m_pPanes->SetFrameWidth(width());
    // A record stored before the frame existed sent it no message, so both index panes are read
    // once here.
    RefreshIndexPane(0);
    RefreshIndexPane(1);
    RefreshLinkPaneNow();
    if (m_hooks.feedFreshness) {
        RefreshFeedFreshness();
        m_feedTimer.setInterval(1000);
        connect(&m_feedTimer, &QTimer::timeout, this, [this] { RefreshFeedFreshness(); });
        m_feedTimer.start();
    }

    // Whether there is a notification area can change while the program runs (its host starts
    // or ends): the menus and a frame hidden in the area follow it.
    m_trayCheckTimer.setInterval(kTrayCheckMs);
    connect(&m_trayCheckTimer, &QTimer::timeout, this, [this] { CheckTray(); });
    m_trayCheckTimer.start();
    m_signOffTimer.setSingleShot(true);
    m_signOffTimer.setInterval(kSignOffWaitMs);
    connect(&m_signOffTimer, &QTimer::timeout, this, [this] {
        // The server never answered the sign-off: end anyway rather than stay half-closed.
        DiagLog("no answer to the guest sign-off, closing");
        CloseForReal();
    });
}

CMainFrame::~CMainFrame()
{
    // A real close has cleared this already; here it covers a frame that is deleted without one.
    m_bExists = false;
    // The children go down with the QWidget part, after this object's own part is gone: none
    // of their signals may reach it any more.
    for (QMdiSubWindow* w : m_pMdiArea->subWindowList())
        w->disconnect(this);
    m_pMdiArea->disconnect(this);
    // The login dialog outlives the frame; it must not go down with it as a child.
    if (m_pLoginDialog != nullptr && m_pLoginDialog->parentWidget() == this)
        m_pLoginDialog->setParent(nullptr, m_pLoginDialog->windowFlags());
}

// Queues the call even when the caller is on the GUI thread, so it never runs inside the caller,
// and Qt drops it if the frame is destroyed first. Some callers need this delay as much as the
// change of thread, such as CloseForReal and changeEvent.
template <class F> void CMainFrame::OnGuiThread(F&& call)
{
    QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

// The dialog is neither owned nor given a new parent here. It is held in a QPointer, so
// AttachDialog and the destructor see null once it has been deleted elsewhere.
void CMainFrame::SetLoginDialog(QWidget* dialog)
{
    m_pLoginDialog = dialog;
}

void CMainFrame::SetSignOffWaitMs(int ms)
{
    m_signOffTimer.setInterval(ms);
}

FrameSessionState CMainFrame::Session() const
{
    // Without the hook the state reads as logged out, so the help and about commands do nothing.
    return m_hooks.session ? m_hooks.session() : FrameSessionState{};
}

// ---- children ---------------------------------------------------------------------------

CChildFrame* CMainFrame::AddTrackingView(QWidget* view, const QString& title)
{
    // Created without a parent because addSubWindow makes the MDI area its owner; setWidget puts
    // the view under the child in the same way.
    auto* child = new CChildFrame;
    child->setWidget(view);
    child->setWindowTitle(title);
    child->setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    m_pMdiArea->addSubWindow(child);
    // A close refused by the tracking view brings the quote list forward, if there is one.
    // AddQuoteList connects the opposite direction, so the two hand over to each other.
    connect(child, &CChildFrame::closeRefused, this, [this] {
        if (QMdiSubWindow* quotes = FindChild(ChildKind::QuoteList))
            ActivateChild(quotes);
    });
    connect(child, &QMdiSubWindow::windowStateChanged, this, [this] { UpdateTitle(); });
    child->showMaximized();
    ActivateChild(child);
    return child;
}

QMdiSubWindow* CMainFrame::AddQuoteList(QWidget* view, const QString& title)
{
    auto* child = new CStkQuoteChildFrame;
    child->setWidget(view);
    child->setWindowTitle(title);
    child->setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    m_pMdiArea->addSubWindow(child);
    // Kept as an atomic beside the child list so that QuoteListOpen can answer other threads
    // without touching widgets.
    m_bQuoteListOpen = true;
    connect(child, &CStkQuoteChildFrame::closeRefused, this, [this] {
        if (QMdiSubWindow* tracking = FindChild(ChildKind::Tracking))
            ActivateChild(tracking);
    });
    // By now the child is being destroyed, so its pointer serves only as an address to leave out
    // of the search. The flag stays true if another quote list remains.
    connect(child, &QObject::destroyed, this, [this, child] {
        bool other = false;
        for (QMdiSubWindow* w : m_pMdiArea->subWindowList()) {
            auto* c = qobject_cast<CMdiChildFrame*>(w);
            if (w != child && c != nullptr && c->Kind() == ChildKind::QuoteList)
                other = true;
        }
        m_bQuoteListOpen = other;
        // Queued so that the current child is looked up after the destruction has finished.
        QMetaObject::invokeMethod(this, [this] { UpdateMenuForActiveChild(); }, Qt::QueuedConnection);
    });
    child->show();
    ActivateChild(child);
    return child;
}

QMdiSubWindow* CMainFrame::AddChild(ChildKind kind, QWidget* view, const QString& title)
{
    auto* child = new CMdiChildFrame(kind);
    child->setWidget(view);
    child->setWindowTitle(title);
    child->setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    m_pMdiArea->addSubWindow(child);
    connect(child, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(this, [this] { UpdateMenuForActiveChild(); }, Qt::QueuedConnection);
    });
    child->show();
    ActivateChild(child);
    return child;
}

// With several children of one kind, such as extra tracking pages, the one created first is
// returned, since subWindowList defaults to creation order.
QMdiSubWindow* CMainFrame::FindChild(ChildKind kind) const
{
    for (QMdiSubWindow* w : m_pMdiArea->subWindowList()) {
        auto* c = qobject_cast<CMdiChildFrame*>(w);
        if (c != nullptr && c->Kind() == kind)
            return c;
    }
    return nullptr;
}

void CMainFrame::ActivateChild(QMdiSubWindow* child)
{
    if (child == nullptr)
        return;
    m_pMdiArea->setActiveSubWindow(child);
    // Updates the menu at once for the caller. The queued update from subWindowActivated then
    // finds the same menu number and has only the title to check.
    UpdateMenuForActiveChild();
}

ChildKind CMainFrame::ActiveChildKind() const
{
    // The current child stays current while the frame itself is not active.
    auto* c = qobject_cast<CMdiChildFrame*>(m_pMdiArea->currentSubWindow());
    return c != nullptr ? c->Kind() : ChildKind::None;
}

// ---- menus ------------------------------------------------------------------------------

void CMainFrame::BuildMenu(int menuId)
{
    QMenuBar* bar = menuBar();
    const QList<QAction*> old = bar->actions();
    // clear() only detaches the actions, which is why the list was copied first. They are released
    // with deleteLater because a rebuild may be running inside the triggered signal of one of
    // them; a popup's action goes with its QMenu.
    bar->clear();
    for (QAction* a : old) {
        if (QMenu* m = a->menu())
            m->deleteLater();
        else
            a->deleteLater();
    }

    auto addItem = [this](auto* container, const MenuEntry& e) {
        QAction* a = container->addAction(QString::fromStdString(e.text));
        a->setData(e.id);
        switch (e.id) {
        case ID_FILE_NEW: a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N)); break;
        case ID_FILE_OPEN:
            // Document files do not exist in this program.
            a->setEnabled(false);
            break;
        case ID_VIEW_STATUS_BAR:
            a->setCheckable(true);
            a->setChecked(!statusBar()->isHidden());
            break;
        default: break;
        }
        // Copied because the entry belongs to the temporary layout list, which is gone by the time
        // the action fires.
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };

    for (const MenuEntry& e : FrameMenuLayout(menuId)) {
        if (e.id > 0) {
            addItem(bar, e);
            continue;
        }
        // At the top level whatever is not a command is built as a popup; separators are
        // recognised only among its children.
        QMenu* menu = bar->addMenu(QString::fromStdString(e.text));
        for (const MenuEntry& c : e.children) {
            if (c.id < 0)
                menu->addSeparator();
            else
                addItem(menu, c);
        }
        // Filled at each opening, so a changed program list appears without a rebuild of the bar.
        if (e.boundPrograms)
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillBoundPrograms(menu); });
    }
    // Without a notification area there is no tray menu to exit from, and only menu 128 has
    // the frame's own exit: the others get it on the bar.
    m_bMenuHadTray = TrayAvailable();
    if (!m_bMenuHadTray && menuId != 128)
        addItem(bar, MenuEntry{ID_APP_EXIT, "退出(&X)", {}, false});
    m_nMenuId = menuId;
}

void CMainFrame::AddAccelerators()
{
    // The frame's accelerators that no menu item carries: they work whichever menu is shown.
    const std::pair<int, QKeySequence> keys[] = {
        {ID_FILE_SAVE, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ID_FILE_PRINT, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {ID_WATCHLIST, QKeySequence(Qt::Key_F6)},
    };
    // These actions belong to the frame, so BuildMenu, which empties only the bar, leaves them
    // alone. The init capture copies the id: keys is local, and a structured binding cannot be
    // captured by name before C++20.
    for (const auto& [id, key] : keys) {
        auto* a = new QAction(this);
        a->setShortcut(key);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
        addAction(a);
    }
}

// The view is known here only as a QWidget, so the cast asks whether it also implements
// IViewCommands. No child, or a view without that interface, counts as not taken, which lets the
// page set-up command try the tracking view next.
bool CMainFrame::RouteToActiveView(int command)
{
    QMdiSubWindow* child = m_pMdiArea->currentSubWindow();
    auto* view = child != nullptr ? dynamic_cast<IViewCommands*>(child->widget()) : nullptr;
    return view != nullptr && view->OnViewCommand(command);
}

void CMainFrame::FillBoundPrograms(QMenu* menu)
{
    const QList<QAction*> actions = menu->actions();
    // Starts at 1 to keep the fixed settings item; the separator and programs from the last
    // opening go.
    for (qsizetype i = 1; i < actions.size(); ++i) {
        menu->removeAction(actions[i]);
        actions[i]->deleteLater();
    }
    if (!m_hooks.boundProgramNames)
        return;
    const std::vector<std::string> names = m_hooks.boundProgramNames();
    if (!names.empty())
        menu->addSeparator();
    // The limit keeps ids inside the range OnCommand treats as programs: the eleventh name gets
    // 32800, and a twelfth would get 32801, so it is left out.
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kMaxBoundPrograms); ++i) {
        QAction* a = menu->addAction(QString::fromStdString(names[i]));
        const int id = ID_OUTSOFT_FIRST + static_cast<int>(i);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

// Moving from the quote list to the watchlist keeps 175 and the existing bar, but the title can
// still change, so it is updated in either case.
void CMainFrame::UpdateMenuForActiveChild()
{
    const int id = MenuIdFor(ActiveChildKind());
    if (id != m_nMenuId)
        BuildMenu(id);
    UpdateTitle();
}

QString CMainFrame::ComposedTitle() const
{
    QString title = LoadStringResource(IDR_MAINFRAME);
    // The constructor sets the window title before the MDI area exists, and that change event
    // already leads here, hence the null test.
    QMdiSubWindow* child = m_pMdiArea != nullptr ? m_pMdiArea->currentSubWindow() : nullptr;
    if (child != nullptr && !child->windowTitle().isEmpty())
        title += QStringLiteral(" - [") + child->windowTitle() + QStringLiteral("]");
    return title;
}

void CMainFrame::UpdateTitle()
{
    const QString title = ComposedTitle();
    // Setting the title raises a change event, so an unchanged title is left alone.
    if (windowTitle() != title)
        setWindowTitle(title);
}

void CMainFrame::OnCommand(int command)
{
    // Tested before the switch because these ids are made at run time from positions: 32795 starts
    // the program with index 5.
    if (command >= ID_OUTSOFT_FIRST && command <= ID_OUTSOFT_LAST) {
        if (m_hooks.launchBoundProgram)
            m_hooks.launchBoundProgram(command - ID_OUTSOFT_FIRST);
        return;
    }
    switch (command) {
    case ID_RELOGIN: Call(m_hooks.relogin); break;
    case ID_QUOTE_LIST: emit openQuoteListRequested(); break;
    case ID_WATCHLIST: emit openWatchlistRequested(); break;
    case ID_SYS_SET:
        // The dialog is modal; the flag keeps a second one from opening under it.
        if (!m_bSysSetOpen) {
            m_bSysSetOpen = true;
            Call(m_hooks.systemSettings);
            m_bSysSetOpen = false;
        }
        break;
    case ID_OUTSOFT_SET: Call(m_hooks.boundProgramsDialog); break;
    case ID_HELP_PAGE:
        if (Session().logined)
            Call(m_hooks.openHelpPage);
        break;
    case ID_ABOUT_PAGE:
        if (Session().logined)
            Call(m_hooks.openAboutPage);
        break;
    case ID_APP_ABOUT: ShowAboutBox(); break;
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(statusBar()->isHidden()); break;
    case ID_WINDOW_CASCADE: m_pMdiArea->cascadeSubWindows(); break;
    case ID_WINDOW_TILE_HORZ: m_pMdiArea->tileSubWindows(); break;
    case ID_FILE_NEW: emit newTrackingPageRequested(); break;
    case ID_FILE_CLOSE:
        // Goes through the child's own close handling, so a tracking view or quote list can refuse
        // it and pass the activation on.
        if (QMdiSubWindow* child = m_pMdiArea->currentSubWindow())
            child->close();
        break;
    case ID_APP_EXIT:
        // Without a notification area there is no tray menu to exit from: this one exits.
        if (TrayAvailable())
            close();
        else
            RequestExit();
        break;
    case ID_FILE_SAVE:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
    case ID_FILE_PRINT_PREVIEW: RouteToActiveView(command); break;
    case ID_FILE_PRINT_SETUP: {
        // The page set-up holds for every page: the tracking view takes it when the active
        // child (the quote list) does not.
        auto* track = dynamic_cast<IViewCommands*>(m_pTrackView.data());
        if (!RouteToActiveView(command) && track != nullptr)
            track->OnViewCommand(command);
        break;
    }
    default: break;
    }
}

void CMainFrame::ShowAboutBox()
{
    // open() returns at once, so the dialog must live on the heap and delete itself when closed.
    auto* dlg = new CAboutDlg(OwnVersionInfo(), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

// ---- status bar -------------------------------------------------------------------------

void CMainFrame::RefreshIndexPane(int pane)
{
    // Pane 0 is Shanghai and any other number counts as Shenzhen, so callers should pass only 0 or
    // 1.
    const int32_t market = pane == 0 ? MARKET_SH : MARKET_SZ;
    const std::string record = m_hooks.indexRecord ? m_hooks.indexRecord(market) : std::string();
    const PaneText text = IndexPaneText(pane == 0 ? "上证" : "深证", record);
    m_pPanes->SetPane(pane, text);
    DiagLogf("status pane %d: %s", pane, text.text.c_str());
}

void CMainFrame::RefreshLinkPaneNow()
{
    const FrameSessionState s = Session();
    // Derives the text from the current login flags, whereas WMU_SHOW_LINK_STATE and
    // RefreshLinkPane bring a finished state with them.
    m_pPanes->SetLinkText(LinkPaneText(s.logined, s.reconnectCount));
}

void CMainFrame::RefreshFeedFreshness()
{
    if (!m_hooks.feedFreshness)
        return;
    const FeedFreshness f = m_hooks.feedFreshness();
    // The pane still holds the previous mark here, so this has to run before SetLinkFreshness
    // replaces it. Only a change is logged; otherwise the one-second timer would write a line at
    // every tick.
    if (f.stale != m_pPanes->LinkMarkedStale())
        DiagLog(f.stale ? "行情推送中断：" + FeedStaleReason(f) : std::string("行情推送恢复"));
    m_pPanes->SetLinkFreshness(FeedTooltip(f), f.stale);
}

// ---- messages ---------------------------------------------------------------------------

void CMainFrame::customEvent(QEvent* event)
{
    // The type test is what makes the cast valid; other custom events go on to Qt.
    if (event->type() == PostedMessage::EventType()) {
        OnMessage(*static_cast<PostedMessage*>(event));
        return;
    }
    QMainWindow::customEvent(event);
}

void CMainFrame::OnMessage(const PostedMessage& msg)
{
    switch (msg.id()) {
    case WMU_INDEX_SH: RefreshIndexPane(0); break;
    case WMU_INDEX_SZ: RefreshIndexPane(1); break;
    case WMU_SHOW_LINK_STATE:
        m_pPanes->SetLinkText(LinkPaneText(static_cast<LinkPaneState>(msg.wParam())));
        break;
    case WMU_BROWSER_CLOSED: CloseForReal(); break;
    case WMU_NEW_VERSION:
        Call(m_hooks.newVersion);
        break;
    // The answer to the guest sign-off. Whichever comes first, this or the timer, closes the
    // frame, and CloseForReal stops the timer.
    case WMU_LOGOUT_DONE: CloseForReal(); break;
    default: break;
    }
}

// ---- IMainWindowLink --------------------------------------------------------------------

bool CMainFrame::MainWindowExists() const
{
    return m_bExists.load();
}

void CMainFrame::ShowMainWindow(bool show)
{
    OnGuiThread([this, show] {
        if (!show) {
            hide();
            return;
        }
        // show() alone would leave a minimised window minimised, so that state bit is cleared
        // first while others, such as maximised, are kept.
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        // The captured parameter hides the member function of the same name, so this-> is
        // required.
        this->show();
        raise();
        activateWindow();
    });
}

void CMainFrame::AttachDialog(bool attach)
{
    OnGuiThread([this, attach] {
        QWidget* dlg = m_pLoginDialog.data();
        // Nothing to do when the dialog is gone or its parent is already as wanted: with attach
        // true and the frame as parent, both sides are true.
        if (dlg == nullptr || (dlg->parentWidget() == this) == attach)
            return;
        // setParent hides a widget and can move it, so visibility and position are saved before
        // and restored after. Passing the window flags keeps it a separate window although it has
        // a parent.
        const bool visible = dlg->isVisible();
        const QPoint pos = dlg->pos();
        dlg->setParent(attach ? this : nullptr, dlg->windowFlags());
        dlg->move(pos);
        if (visible)
            dlg->show();
    });
}

void CMainFrame::PostShowLinkState(LinkPaneState state)
{
    PostMessage(this, WMU_SHOW_LINK_STATE, state);
}

void CMainFrame::RefreshLinkPane(LinkPaneState state)
{
    OnGuiThread([this, state] { m_pPanes->SetLinkText(LinkPaneText(state)); });
}

void CMainFrame::PostValidateToTrackView()
{
    OnGuiThread([this] { Call(m_hooks.validateTrackView); });
}

bool CMainFrame::QuoteListOpen() const
{
    return m_bQuoteListOpen.load();
}

// ---- showing, minimising, closing -------------------------------------------------------

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Reset on every path that shows the frame, including showMinimized on a hidden frame, so
    // CheckTray does not act on an old value.
    m_bHiddenToTray = false;
    Call(m_hooks.hideLoginDialog);
    Call(m_hooks.clearRelogin);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    m_pPanes->SetFrameWidth(width());
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange && windowTitle() != ComposedTitle()) {
        // The MDI area merges a maximised child's title into the frame's by itself, from the
        // frame title it saw first, which can double the child's part: the frame's own stands.
        OnGuiThread([this] { UpdateTitle(); });
    }
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Minimising puts the program into the notification area instead, when there is one.
        OnGuiThread([this] {
            // Checked again because the call was queued: the user may have restored the window, or
            // the notification area may have gone.
            if (!isMinimized() || !TrayAvailable())
                return;
            // Cleared before hiding so that the frame does not come back minimised when it is next
            // shown.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            HideToTray();
        });
    }
}

// Without a notification area this minimises instead. That raises a window state change, whose
// queued handler asks TrayAvailable again and returns, so the two do not call each other in a
// loop.
void CMainFrame::HideToTray()
{
    Call(m_hooks.hideBrowser);
    Call(m_hooks.closeNewWindowBrowsers);
    if (!TrayAvailable()) {
        // Hidden, the frame could only be found again by a second launch.
        showMinimized();
        DiagLog("main frame minimised: no notification area");
        return;
    }
    hide();
    m_bHiddenToTray = true;
    DiagLog("main frame hidden to the tray");
}

void CMainFrame::CheckTray()
{
    const bool tray = TrayAvailable();
    // The menu number is the same, but the exit item on the bar depends on the notification area.
    // BuildMenu records the new answer, so one change causes one rebuild.
    if (tray != m_bMenuHadTray)
        BuildMenu(m_nMenuId);
    // A frame hidden for a re-login does not have the flag set and stays hidden.
    if (!tray && m_bHiddenToTray && !isVisible()) {
        // Its host ended: hidden, the frame could no longer be reached.
        m_bHiddenToTray = false;
        showMinimized();
        DiagLog("main frame minimised: the notification area went away");
    }
}

bool CMainFrame::TrayAvailable() const
{
    return m_hooks.trayAvailable ? m_hooks.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainFrame::RequestExit()
{
    // Set before the close is queued, because OnCloseRequest reads it to tell an exit from a click
    // on the close box. It stays set for later close requests too.
    m_bExitRequested = true;
    OnGuiThread([this] { close(); });
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Only CloseForReal sets this flag. The closed and exists flags are updated before the signal,
    // so its receivers already see the frame as ended.
    if (m_bRealClose) {
        m_signOffTimer.stop();
        m_trayCheckTimer.stop();
        m_bClosed = true;
        m_bExists = false;
        event->accept();
        emit closedForReal();
        return;
    }
    // Refused first, whatever is decided next: hiding, re-login and waiting for the sign-off all
    // need the window to survive. An exit comes back later as a new close.
    event->ignore();
    OnCloseRequest();
}

void CMainFrame::OnCloseRequest()
{
    // The inputs are gathered once into a plain structure, so DecideClose judges one snapshot.
    // Missing hooks count as no update ready, not logged in and exit flag 0.
    const FrameSessionState s = Session();
    FrameCloseState state;
    state.updateReady = m_hooks.updateReady && m_hooks.updateReady();
    state.exitRequested = m_bExitRequested.load();
    state.guestLogined = s.guest && s.logined;
    state.frameVisible = isVisible();
    state.exitFlag = m_hooks.exitFlag ? m_hooks.exitFlag() : 0;

    switch (DecideClose(state)) {
    case CloseStep::CloseNow:
        LeaveForExit();
        CloseForReal();
        break;
    case CloseStep::SignOffThenWait:
        LeaveForExit();
        // If the sign-off went out, the frame stays until WMU_LOGOUT_DONE or the timer, 30000 ms
        // by default. If it could not be sent, no answer will come, so it closes at once.
        if (m_hooks.guestSignOff && m_hooks.guestSignOff()) {
            m_signOffTimer.start();
            break;
        }
        CloseForReal();
        break;
    case CloseStep::HideFrame: HideToTray(); break;
    case CloseStep::Relogin:
        // As the re-login command: the login dialog comes back and the frame hides.
        Call(m_hooks.relogin);
        break;
    case CloseStep::HideLoginDialog: Call(m_hooks.hideLoginDialog); break;
    }
}

// Called before the wait for the sign-off, so the instance marker and the browsers are given up
// while the frame itself may still exist.
void CMainFrame::LeaveForExit()
{
    Call(m_hooks.removeInstanceMarker);
    Call(m_hooks.destroyBrowser);
    Call(m_hooks.closeNewWindowBrowsers);
}

void CMainFrame::CloseForReal()
{
    // The answer to the sign-off can arrive after the timer has already closed the frame; it is
    // then ignored.
    if (m_bClosed)
        return;
    // Must be set before the queued close runs, or closeEvent would treat it as a fresh request
    // and decide all over again.
    m_bRealClose = true;
    m_signOffTimer.stop();
    // Queued: a close request cannot start another close while it runs.
    OnGuiThread([this] { close(); });
}
