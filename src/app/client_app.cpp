#include "app/client_app.h"

#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/crash_setup.h"
#include "app/watch_center.h"
#include "config/settings.h"
#include "core/hq_manager.h"
#include "core/messages.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "login/login_logic.h"
#include "login/settings_adapter.h"
#include "market/code_table.h"
#include "market/stock_type.h"
#include "platform/crypto_thread.h"
#include "platform/diag_log.h"
#include "platform/display_session.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/single_instance.h"
#include "platform/user_store.h"
#include "popup/pop_msg_manager.h"
#include "ui/login/login_dlg_view.h"
#include "ui/login/login_links.h"
#include "ui/mainframe/frame_settings.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/message_box.h"
#include "ui/popup/pop_msg_thread.h"
#include "ui/popup/tray_icon.h"
#include "ui/popup/tray_rules.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui/quotes/stk_quote_view.h"
#include "ui/quotes/stock_page.h"
#include "ui/quotes/watch_add.h"
#include "ui/ui_fonts.h"
#include "ui/ui_resources.h"
#include "ui/ui_style.h"
#include "ui/update/auto_update_dlg.h"
#include "ui/web/browser_window.h"
#include "ui/web/ie_dlg.h"
#include "ui/web/ie_manager.h"
#include "ui/web/track_view.h"
#include "ui/web/track_view_login.h"
#include "ui/web/web_key_helper.h"
#include "update/auto_update.h"
#include "update/installer_script.h"
#include "update/update_bg_thread.h"

namespace {

// The link's message boxes go to the login dialog's queue of messages.
class LinkUiOverView final : public ILinkUi {
public:
    explicit LinkUiOverView(ILoginView& view) : m_view(view) {}
    void ShowMessage(const std::string& text) override { m_view.ShowMessage(text); }

private:
    ILoginView& m_view;
};

bool OpenInSystemBrowser(const std::string& address)
{
    return OpenInSystemBrowser(QUrl(QString::fromStdString(address)));
}

// Everything the client is made of, in the order it is built and the reverse order it goes.
class Client : public QObject {
public:
    Client(QApplication& app, SessionTimings timings) : m_app(app), m_timings(timings) {}

    ~Client() override
    {
        // The dialog's end-of-run step (start-up entry, the two flags, the credentials) runs
        // now, on the link thread, while the logic still has its link and store: once the logic
        // is taken down, nothing would run a call posted to it.
        if (m_view)
            m_view->SendDestroyAndShowItsMessages();
        // Pop-ups still open close unread: no receipt, no blinking.
        if (m_link != nullptr)
            m_link->Router().SetPopMsgHook({});
        SetWatchlistSink({});
        CPopMsgManager::GetInstance().Shutdown();
        CPopMsgManager::GetInstance().SetFactory(nullptr);
        StopAutoUpdate();
        // The browser windows go while the application still exists.
        CIEManager::GetInstance().Shutdown();
        CIEDlg::DestroyInstance();
        // The logic drops its view and the link its owner and the frame on the link thread before
        // any of them goes: until then an index report or a login answer may still reach them.
        QMetaObject::invokeMethod(m_logic.get(), [this] {
            m_logic->SetView(nullptr);
            m_logic->SetMainWindow(nullptr);
            m_link->SetOwner(nullptr);
            m_link->SetUi(nullptr);
            m_link->SetLoginState(nullptr);
            m_link->SetMainFrame(nullptr);
            m_link->CloseSocket();
            MoveToThreadWithoutTimers({m_logic.get(), m_link}, m_app.thread());
        }, Qt::BlockingQueuedConnection);
        m_linkThread.quit();
        m_linkThread.wait();
        IndexStore::GetInstance().SetMainFrame(nullptr);
        m_frame.reset();
        m_watch.reset(); // after its window, which the frame took down
        m_tray.reset();
        m_view.reset();
        m_logic.reset();
    }

    bool Start()
    {
        // The hub and the code table come first: the link routes into them from its first packet.
        if (!CHQManager::GetInstance().Start(6000))
            return false;
        CCodeTable::GetInstance().Open();

        CSettings& settings = CSettings::GetInstance();
        InstallBackgroundPictureRefresh(settings);
        m_link = &CMySocket::GetInstance();
        m_logic = std::make_unique<CLoginDlgV2>(m_settingsAdapter, *m_link, m_store, m_timings);
        m_logic->SetProgramPath(ExecutablePath());
        m_state = std::make_unique<LoginStateOf<CLoginDlgV2>>(*m_logic);

        m_view = std::make_unique<CLoginDlgV2View>();
        m_view->setWindowIcon(LoadIconResource(128));
        m_view->SetLogic(m_logic.get());
        m_view->SetLinkAddresses(MakeLoginLinks(WebHostAddress()));
        m_linkUi = std::make_unique<LinkUiOverView>(*m_view);
        settings.SetMessageSink([this](const std::string& text) { m_view->ShowMessage(text); });

        m_tray = std::make_unique<CTrayIcon>(TrayHooksFor());
        m_tray->Show();
        m_view->SetTrayIcon(m_tray.get());
        StartPopups();
        StartWatchlist();

        m_logic->SetView(m_view.get());
        m_link->SetOwner(m_logic.get());
        m_link->SetLoginState(m_state.get());
        m_link->SetUi(m_linkUi.get());

        connect(m_logic.get(), &CLoginDlgV2::loggedIn, this, [this] { OnLoggedIn(); },
                Qt::QueuedConnection);
        connect(m_view.get(), &CLoginDlgV2View::loginEnded, this, [this] { OnLoginEnded(); });

        m_linkThread.setObjectName("link");
        QObject::connect(&m_linkThread, &QThread::finished, &m_linkThread, ReleaseThreadCryptoState,
                         Qt::DirectConnection);
        m_link->moveToThread(&m_linkThread);
        m_logic->moveToThread(&m_linkThread);
        m_linkThread.start();
        QMetaObject::invokeMethod(m_logic.get(), [] { CMiniDumper::PrepareThread(); }, Qt::QueuedConnection);

        m_instance.SetShowHandler([this] { ShowMainFrame(); });
        SetStockPageSink([](const std::string& url) { CIEDlg::GetInstance()->ShowUrl(url); });
        SetWebKeyHelper([](QWidget* parent, const QString& text) { KeyHelperShow(parent, text); });
        m_view->InitDialog();
        return true;
    }

    SingleInstance& Instance() { return m_instance; }
    CLoginDlgV2View& View() const { return *m_view; }
    CMainFrame* Frame() const { return m_frame.get(); }

private:
    std::string WebHostAddress() const
    {
        // The help address is built on the web host; the login links use the same host.
        const std::string help = CSettings::GetInstance().HelpAddress();
        const size_t path = help.find("/Nuvaroweb/");
        return path == std::string::npos ? help : help.substr(0, path);
    }

    // Pushed pop-up documents: parsed on the link thread, shown by the manager made here on
    // the GUI thread. Link clicks go to the tracking view, time-outs make the tray blink.
    void StartPopups()
    {
        CPopMsgManager& popups = CPopMsgManager::GetInstance();
        PopMsgWindowHooks hooks;
        hooks.reportClosed = [this, &popups](const std::string& first, const std::string& second) {
            if (popups.NoteReceiptSent(first, second))
                m_link->ReportPopMsgClosed(first, second);
        };
        hooks.blinkTarget = m_tray.get();
        m_popupWindows = std::make_unique<CPopMsgWindowFactory>(hooks);
        popups.SetFactory(m_popupWindows.get());
        popups.SetTargetProvider([this]() -> QObject* { return m_track.data(); });
        m_link->Router().SetPopMsgHook([&popups](std::string_view document) { popups.ProcessMsgFile(document); });
    }

    // The 自选股 and its alerts live for the whole run; their pop-ups are the pushed ones' windows.
    void StartWatchlist()
    {
        CWatchCenter::Hooks hooks;
        hooks.requestFullReports = [this] { m_link->RequestFullReports(); };
        hooks.requestFullSnapshot = [this] { m_link->RequestFullSnapshot(); };
        hooks.showPopup = [](const PopMsgItem& item) { CPopMsgManager::GetInstance().ShowLocal(item); };
        m_watch = std::make_unique<CWatchCenter>(hooks, CHQManager::GetInstance());
        m_watch->Start();
        SetWatchlistSink([this](QWidget* parent, const std::string& code) { m_watch->Add(parent, code); });
    }

    TrayHooks TrayHooksFor()
    {
        TrayHooks h;
        h.isLogined = [this] { return m_logic->IsLogined(); };
        h.mainFrameExists = [this] { return m_frame != nullptr; };
        h.showMainWindow = [this] { ShowMainFrame(); };
        h.showLoginDialog = [this] { ShowLoginDialog(true); };
        h.requestFrameExit = [this] {
            if (m_frame)
                m_frame->RequestExit();
        };
        h.quitProgram = [this] { m_app.quit(); };
        h.showMessagePage = [this] {
            if (m_frame)
                CIEDlg::GetInstance()->ShowUrl(RealtimeMessageAddress(CSettings::GetInstance().MessageAddress()));
        };
        h.alertMainWindow = [this] {
            if (m_frame)
                QApplication::alert(m_frame.get());
        };
        return h;
    }

    MainFrameHooks FrameHooks()
    {
        MainFrameHooks h;
        h.indexRecord = [](int32_t market) {
            IndexStore::Record r = market == MARKET_SH ? IndexStore::GetInstance().IndexSH()
                                                       : IndexStore::GetInstance().IndexSZ();
            return std::string(r.data(), r.size());
        };
        h.session = [this] {
            return FrameSessionState{m_logic->IsLogined(), m_logic->IsGuest(), m_logic->ReconnectCount()};
        };
        h.feedFreshness = [this] { return QuoteFeedMonitor::GetInstance().Check(m_logic->IsLogined()); };
        h.guestSignOff = [this] {
            m_link->SetExitPending(true);
            return m_link->GuestSignOff(m_logic->User());
        };
        h.relogin = [this] { PostMessage(m_logic.get(), WMU_RELOGIN); };
        h.clearRelogin = [this] { m_logic->ClearRelogin(); };
        h.hideLoginDialog = [this] { ShowLoginDialog(false); };
        h.openHelpPage = [] { OpenInSystemBrowser(CSettings::GetInstance().HelpAddress()); };
        h.openAboutPage = [] { CIEDlg::GetInstance()->ShowUrl(CSettings::GetInstance().AboutAddress()); };
        h.removeInstanceMarker = [this] { m_instance.SetMarker(false); };
        h.validateTrackView = [this] {
            if (m_track)
                PostMessage(m_track, WMU_LINK_STATUS, CDurEzadUredaView::LINK_STATUS_VALIDATE);
        };
        h.hideBrowser = &CIEDlg::HideInstance;
        h.closeNewWindowBrowsers = [] { CIEManager::GetInstance().CloseAll(); };
        h.destroyBrowser = &CIEDlg::DestroyInstance;
        h.newVersion = [this] { OnNewVersion(); };
        h.updateReady = [this] { return m_update && m_update->UpdateReady(); };

        FrameSettingsDeps settings;
        settings.store = &m_store;
        settings.programPath = ExecutablePath();
        settings.dialogParent = [this] { return static_cast<QWidget*>(m_frame.get()); };
        settings.autoRun = [this] { return m_logic->AutoRun(); };
        settings.setAutoRun = [this](bool on) {
            QMetaObject::invokeMethod(m_logic.get(), [this, on] { m_logic->SetAutoRun(on); });
        };
        AddFrameSettingsHooks(h, std::move(settings));
        return h;
    }

    void OnLoggedIn()
    {
        m_watch->OnLoggedIn();
        if (m_frame) {
            return; // a later login: the logic shows the frame again itself
        }
        DiagLog("登陆成功。\n");
        m_frame = std::make_unique<CMainFrame>(FrameHooks());
        m_frame->setWindowIcon(LoadIconResource(128));
        m_frame->SetLoginDialog(m_view.get());
        connect(m_frame.get(), &CMainFrame::closedForReal, &m_app, &QApplication::quit,
                Qt::QueuedConnection);
        connect(m_frame.get(), &CMainFrame::openQuoteListRequested, this, [this] {
            QuoteListHooks hooks;
            hooks.requestFullReports = [this] {
                // The 自选股 may have had the full reports before this list subscribed.
                const bool sentBefore = m_watch->AskedForReports();
                m_link->RequestFullReports();
                if (sentBefore)
                    m_link->RequestFullSnapshot();
            };
            OpenQuoteList(*m_frame, hooks);
        });
        connect(m_frame.get(), &CMainFrame::openWatchlistRequested, this, [this] { m_watch->Open(*m_frame); });

        // The tracking page: it validates the login with the service's page and subscribes.
        m_track = NewTrackingPage();
        connect(m_frame.get(), &CMainFrame::newTrackingPageRequested, this, [this] { NewTrackingPage(); });

        IndexStore::GetInstance().SetMainFrame(m_frame.get());
        CMainFrame* frame = m_frame.get();
        QMetaObject::invokeMethod(m_logic.get(), [this, frame] {
            m_link->SetMainFrame(frame);
            m_logic->SetMainWindow(frame);
        }, Qt::BlockingQueuedConnection);

        // Without a window manager (a bare X server) maximising does nothing: size it ourselves,
        // placing the frame's corner so that a window manager keeps the caption on screen.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            m_frame->resize(area.size());
            m_frame->move(area.topLeft());
        }
        // Maximised once mapped: a window manager can drop the state of a window that asks for
        // it before its first map.
        m_frame->show();
        m_frame->setWindowState(m_frame->windowState() | Qt::WindowMaximized);
        ShowLoginDialog(false);
        m_frame->raise();
        m_frame->activateWindow();
        m_instance.SetMarker(true);
        CrashAfterLoginIfAsked(m_logic.get());
        StartAutoUpdate();
    }

    // Once the frame is shown, the update thread checks for a newer version in the background.
    // It posts WMU_NEW_VERSION to the frame after a verified download and its installer script
    // have been written; the frame's newVersion hook asks the user.
    void StartAutoUpdate()
    {
        DiagLog("开始启动自动更新线程。\n");
        const CSettings& settings = CSettings::GetInstance();
        m_update = std::make_shared<CAutoUpdate>(m_frame.get());
        m_update->SetInstallerWriter(&WriteInstallerScript);
        m_update->SetListUrl(settings.WangTongUser() != 0 ? settings.UpdateList1() : settings.UpdateList());
        // An install that failed since the last run is told once, before the check (which then
        // does not offer that version again).
        if (const auto failed = TakeFailedInstall(m_update->DownloadDir())) {
            const QString text = QString::fromStdString(failed->Message());
            QTimer::singleShot(0, m_frame.get(), [this, text] {
                if (m_frame)
                    ShowMessageBox(m_frame.get(), text);
            });
        }
        if (m_update->Start())
            DiagLog("自动更新线程已启动。\n");
        else
            DiagLog("启动自动更新线程失败！\n");
    }

    // WMU_NEW_VERSION: a verified update and its installer are ready. Accepted, the progress
    // dialog runs and the frame closes for real; the update object starts the installer when
    // it goes at exit. Declined, the installer and the list go, the downloads stay. An exit
    // while the prompt is up ends it as declined.
    void OnNewVersion()
    {
        if (!m_update || !m_frame || m_update->BatchFile().empty())
            return;
        const std::shared_ptr<CAutoUpdate> update = m_update;
        CAutoUpdateDlg prompt(QString::fromStdString(update->GetVersionText()), m_frame.get());
        if (prompt.exec() != 1 || m_update != update || !m_frame || m_frame->ClosedForReal()) {
            update->CancelUpdate();
            return;
        }
        CAutoUpdateProcDlg progress(CAutoUpdateProcDlg::kDefaultPeriodMs, m_frame.get());
        progress.exec();
        if (m_update != update || !m_frame || m_frame->ClosedForReal()) {
            update->CancelUpdate();
            return;
        }
        update->AcceptUpdate();
        m_frame->close();
    }

    // At exit, before the frame goes: the thread gets 3000 ms to end.
    void StopAutoUpdate()
    {
        if (!m_update)
            return;
        m_update->DetachMainWindow();
        m_update->Stop(3000);
        m_update.reset();
    }

    // Command 57600 opens another one; each validates the current login when first shown.
    CDurEzadUredaView* NewTrackingPage()
    {
        TrackViewHooks hooks = TrackViewHooksForLogin(*m_logic);
        hooks.requestPopMsgs = [this] { m_link->RequestPopMsgs(); };
        hooks.subscribeIndexQuotes = [this] { m_link->SubscribeIndexQuotes(); };
        auto* view = new CDurEzadUredaView(hooks);
        m_frame->AddTrackingView(view, QStringLiteral("Quorvex"));
        return view;
    }

    // The login logic shows and hides its dialog itself, so that it knows whether the dialog
    // is on screen when a failure has to bring it back.
    void ShowLoginDialog(bool show)
    {
        CLoginDlgV2* logic = m_logic.get();
        QMetaObject::invokeMethod(logic, [logic, show] { logic->ShowDialog(show); }, Qt::QueuedConnection);
    }

    void OnLoginEnded()
    {
        // Cancelled or given up before the first login: the program ends without a window.
        if (!m_frame)
            m_app.quit();
    }

    void ShowMainFrame()
    {
        if (!m_frame)
            return;
        DiagLog("main frame shown");
        m_frame->setWindowState((m_frame->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        m_frame->showMaximized();
        m_frame->raise();
        m_frame->activateWindow();
    }

    QApplication& m_app;
    SessionTimings m_timings;
    SingleInstance m_instance;
    QThread m_linkThread;
    SettingsAdapter m_settingsAdapter{CSettings::GetInstance()};
    UserStore m_store;
    CMySocket* m_link = nullptr;
    std::unique_ptr<CLoginDlgV2> m_logic;
    std::unique_ptr<LoginStateOf<CLoginDlgV2>> m_state;
    std::unique_ptr<CLoginDlgV2View> m_view;
    std::unique_ptr<LinkUiOverView> m_linkUi;
    std::unique_ptr<CTrayIcon> m_tray;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CPopMsgWindowFactory> m_popupWindows;
    std::unique_ptr<CWatchCenter> m_watch;
    QPointer<CDurEzadUredaView> m_track; // owned by its frame
    std::shared_ptr<CAutoUpdate> m_update;
};

} // namespace

class WindowedClient::Impl : public Client {
public:
    using Client::Client;
};

WindowedClient::WindowedClient(QApplication& app, SessionTimings timings)
    : m_impl(std::make_unique<Impl>(app, timings))
{
}

WindowedClient::~WindowedClient() = default;

bool WindowedClient::AcquireInstance()
{
    return m_impl->Instance().Acquire();
}

bool WindowedClient::Start()
{
    return m_impl->Start();
}

CLoginDlgV2View& WindowedClient::LoginView() const
{
    return m_impl->View();
}

CMainFrame* WindowedClient::MainFrame() const
{
    return m_impl->Frame();
}

int RunWindowedClient(int argc, char** argv, CrashAnswer crashAnswer)
{
    // The web engine's sandbox cannot start as root; as root the pages run without it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    // Pop-ups place themselves beside the tray, which a Wayland client cannot do.
    switch (ChooseDisplay(DisplayEnvFromProcess())) {
    case DisplayChoice::UseX11: qputenv("QT_QPA_PLATFORM", "xcb"); break;
    case DisplayChoice::WaylandOnly: DiagLog("Wayland without XWayland: the compositor places the pop-ups"); break;
    case DisplayChoice::Keep: break;
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quorvex"));
    app.setOrganizationName(QStringLiteral("Talvenor"));
    // Names the installed desktop entry, so the desktop shows its icon and name for the windows.
    app.setDesktopFileName(QStringLiteral("com.talvenor.Quorvex"));
    // The program lives on in the tray when its windows close.
    app.setQuitOnLastWindowClosed(false);
    InstallChineseFontFallback(app);
    InstallClientStyle(app);

    auto client = std::make_unique<WindowedClient>(app);
    if (!client->AcquireInstance())
        return 0; // another copy runs and was asked to show itself
    InstallCrashHandler(crashAnswer, true);
    if (!client->Start())
        return 1;
    const int rc = app.exec();
    client.reset();
    DiagLog("程序正常结束。\n");
    return rc;
}
