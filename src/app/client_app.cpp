#include "app/client_app.h"

#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include "app/crash_setup.h"
#include "config/settings.h"
#include "core/hq_manager.h"
#include "core/messages.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "login/login_logic.h"
#include "login/settings_adapter.h"
#include "market/code_table.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/single_instance.h"
#include "platform/user_store.h"
#include "ui/login/login_dlg_view.h"
#include "ui/login/login_links.h"
#include "ui/mainframe/main_frame.h"
#include "ui/popup/tray_icon.h"
#include "ui/popup/tray_rules.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui/quotes/stk_quote_view.h"
#include "ui/quotes/stock_page.h"
#include "ui/ui_fonts.h"
#include "ui/ui_resources.h"
#include "ui/ui_style.h"
#include "ui/web/browser_window.h"
#include "ui/web/ie_dlg.h"
#include "ui/web/ie_manager.h"
#include "ui/web/track_view.h"
#include "ui/web/track_view_login.h"
#include "ui/web/web_key_helper.h"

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
    explicit Client(QApplication& app) : m_app(app) {}

    ~Client() override
    {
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
            m_logic->moveToThread(m_app.thread());
            m_link->moveToThread(m_app.thread());
        }, Qt::BlockingQueuedConnection);
        m_linkThread.quit();
        m_linkThread.wait();
        IndexStore::GetInstance().SetMainFrame(nullptr);
        m_frame.reset();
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
        m_link = &CMySocket::GetInstance();
        m_logic = std::make_unique<CLoginDlgV2>(m_settingsAdapter, *m_link, m_store);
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

        m_logic->SetView(m_view.get());
        m_link->SetOwner(m_logic.get());
        m_link->SetLoginState(m_state.get());
        m_link->SetUi(m_linkUi.get());

        connect(m_logic.get(), &CLoginDlgV2::loggedIn, this, [this] { OnLoggedIn(); },
                Qt::QueuedConnection);
        connect(m_view.get(), &CLoginDlgV2View::loginEnded, this, [this] { OnLoginEnded(); });

        m_linkThread.setObjectName("link");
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

private:
    std::string WebHostAddress() const
    {
        // The help address is built on the web host; the login links use the same host.
        const std::string help = CSettings::GetInstance().HelpAddress();
        const size_t path = help.find("/Nuvaroweb/");
        return path == std::string::npos ? help : help.substr(0, path);
    }

    TrayHooks TrayHooksFor()
    {
        TrayHooks h;
        h.isLogined = [this] { return m_logic->IsLogined(); };
        h.mainFrameExists = [this] { return m_frame != nullptr; };
        h.showMainWindow = [this] { ShowMainFrame(); };
        h.showLoginDialog = [this] { m_view->ShowDialog(true); };
        h.requestFrameExit = [this] {
            if (m_frame)
                m_frame->RequestExit();
        };
        h.quitProgram = [this] { m_app.quit(); };
        h.showMessagePage = [this] {
            if (m_frame)
                CIEDlg::GetInstance()->ShowUrl(RealtimeMessageAddress(CSettings::GetInstance().MessageAddress()));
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
        h.guestSignOff = [this] {
            m_link->SetExitPending(true);
            return m_link->GuestSignOff(m_logic->User());
        };
        h.relogin = [this] { PostMessage(m_logic.get(), WMU_RELOGIN); };
        h.clearRelogin = [this] { m_logic->ClearRelogin(); };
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
        return h;
    }

    void OnLoggedIn()
    {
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
            hooks.requestFullReports = [this] { m_link->RequestFullReports(); };
            OpenQuoteList(*m_frame, hooks);
        });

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
        m_view->ShowDialog(false);
        m_frame->raise();
        m_frame->activateWindow();
        m_instance.SetMarker(true);
        CrashAfterLoginIfAsked(m_logic.get());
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
    CDurEzadUredaView* m_track = nullptr; // owned by its frame
};

} // namespace

int RunWindowedClient(int argc, char** argv, CrashAnswer crashAnswer)
{
    // The web engine's sandbox cannot start as root; as root the pages run without it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quorvex"));
    app.setOrganizationName(QStringLiteral("Talvenor"));
    // The program lives on in the tray when its windows close.
    app.setQuitOnLastWindowClosed(false);
    InstallChineseFontFallback(app);
    InstallClientStyle(app);

    auto client = std::make_unique<Client>(app);
    if (!client->Instance().Acquire())
        return 0; // another copy runs and was asked to show itself
    InstallCrashHandler(crashAnswer);
    if (!client->Start())
        return 1;
    const int rc = app.exec();
    client.reset();
    DiagLog("程序正常结束。\n");
    return rc;
}
