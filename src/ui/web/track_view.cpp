#include "ui/web/track_view.h"

#include <QDateTime>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include "config/settings.h"
#include "platform/address_template.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "ui/mainframe/frame_menus.h"
#include "ui/mainframe/main_frame.h"
#include "ui/web/ie_dlg.h"
#include "ui/web/ie_manager.h"
#include "ui/web/page_output.h"
#include "ui/web/popmsg_link.h"
#include "ui/web/web_rules.h"

namespace {

template <class F> void Call(const F& f)
{
    if (f)
        f();
}

// The engine's error number of a load that another navigation replaced.
constexpr int kAborted = -3;

template <class F> bool Ask(const F& f)
{
    return f ? f() : false;
}

} // namespace

TrackAddresses TrackAddressesFromSettings(const CSettings& settings)
{
    // One snapshot: the login thread may change the domain or the token meanwhile.
    CSettings::AddressSnapshot s = settings.Snapshot();
    TrackAddresses a;
    a.validate = std::move(s.web.validate);
    a.mainPage = std::move(s.web.mainPage);
    a.openUrl = std::move(s.web.openUrl);
    a.domain = std::move(s.domain);
    a.webMainUrl = std::move(s.webMainUrl);
    a.sessionToken = std::move(s.sessionToken);
    a.buildNumber = s.buildNumber;
    return a;
}

CDurEzadUredaView::CDurEzadUredaView(TrackViewHooks hooks, QWidget* parent)
    : CWebBrowser2(parent), m_hooks(std::move(hooks)), m_pOutput(new CPageOutput(this))
{
    SetTypingToKeyHelper(true, [this] { return m_bPageTakesKeys; });
    SetNewWindow([this](QWebEnginePage::WebWindowType) { return OnNewWindow(); });
    // Frames report their navigations only as requests; the rule of typing looks at them there.
    SetBeforeNavigate([this](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        if (!isMainFrame)
            OnNavigateComplete(url);
        return true;
    });
    connect(page(), &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { OnNavigateComplete(url); });
    connect(page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
    connect(this, &CWebBrowser2::documentComplete, this, [this](const QUrl& url) { OnDocumentComplete(url); });
    connect(page(), &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        if (!IsAddressTitle(title, page()->url()) && !IsAddressTitle(title, page()->requestedUrl()))
            setWindowTitle(title);
    });
    connect(page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                OnRenderProcessTerminated(status, code);
            });
}

CDurEzadUredaView::~CDurEzadUredaView()
{
    // Without its browser the main window has nothing to show: the program ends.
    PostMessage(m_pMainFrame.data(), WMU_BROWSER_CLOSED);
}

TrackAddresses CDurEzadUredaView::Addresses() const
{
    return m_hooks.addresses ? m_hooks.addresses() : TrackAddressesFromSettings(CSettings::GetInstance());
}

void CDurEzadUredaView::showEvent(QShowEvent* event)
{
    CWebBrowser2::showEvent(event);
    if (m_bShownOnce)
        return;
    m_bShownOnce = true;
    if (auto* frame = qobject_cast<CMainFrame*>(window())) {
        frame->SetTrackView(this);
        if (m_pMainFrame == nullptr)
            m_pMainFrame = frame;
    }
    CIEManager::GetInstance().SetTrackView(this);
    LoadValidationPage();
}

// ---- messages -----------------------------------------------------------------------------

void CDurEzadUredaView::customEvent(QEvent* event)
{
    if (event->type() == PostedMessage::EventType()) {
        OnMessage(*static_cast<PostedMessage*>(event));
        return;
    }
    CWebBrowser2::customEvent(event);
}

void CDurEzadUredaView::OnMessage(const PostedMessage& msg)
{
    switch (msg.id()) {
    case WMU_LINK_STATUS:
        if (msg.wParam() == LINK_STATUS_VALIDATE)
            LoadValidationPage();
        break;
    case WMU_POPMSG_CLICKED: OpenPopMsgLink(msg.lParam()); break;
    case WMU_IGNORED:
    default: break;
    }
}

bool CDurEzadUredaView::OnViewCommand(int command)
{
    switch (command) {
    case ID_FILE_SAVE: m_pOutput->SaveAs(); return true;
    case ID_FILE_PRINT: m_pOutput->Print(); return true;
    case ID_FILE_PRINT_DIRECT: m_pOutput->PrintDirect(); return true;
    case ID_FILE_PRINT_PREVIEW: m_pOutput->PrintPreview(); return true;
    case ID_FILE_PRINT_SETUP: m_pOutput->PageSetup(); return true;
    default: return false;
    }
}

// ---- the login on the web -----------------------------------------------------------------

void CDurEzadUredaView::LoadValidationPage()
{
    if (!Ask(m_hooks.logined))
        return;
    const TrackAddresses a = Addresses();
    const std::string user = m_hooks.trimmedUser ? m_hooks.trimmedUser() : std::string();
    // The address carries the session token: it is not written to the diagnostics.
    m_bValidationAnswered = false;
    Navigate(BuildValidateAddress(a.validate, user, a.sessionToken, a.buildNumber));
}

void CDurEzadUredaView::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // A validation page that never arrived has no source to read: the login is told
        // instead of waiting for an answer that will not come.
        // (A load cut short by the next navigation is not an answer.)
        // An error status still shows its body as a document: the one answer given here stands.
        if (IsValidationPage(AddressText(info.url())) && info.errorCode() != kAborted && !m_bValidationAnswered) {
            DiagLogf("validation page failed to load: %s", info.errorString().toUtf8().constData());
            AnswerValidation(false);
        }
        break;
    default: break;
    }
}

void CDurEzadUredaView::OnDocumentComplete(const QUrl& url)
{
    m_bReloadAfterCrash = true;
    const TrackAddresses a = Addresses();
    const QString webMainUrl = QString::fromStdString(GbkToUtf8(a.webMainUrl));
    switch (DecideDocumentComplete(AddressText(url), webMainUrl, Ask(m_hooks.popMsgSubscribed))) {
    case DocumentCompleteAction::CheckValidation: CheckValidationSource(); break;
    case DocumentCompleteAction::RequestPopMsgs: RequestPopMsgsOnce(); break;
    case DocumentCompleteAction::None: break;
    }
}

void CDurEzadUredaView::CheckValidationSource()
{
    if (m_bValidationAnswered)
        return;
    QPointer<CDurEzadUredaView> self(this);
    page()->runJavaScript(SourceTextScript(), QWebEngineScript::ApplicationWorld,
                          [self](const QVariant& source) {
                              if (self != nullptr)
                                  self->OnValidationSource(source);
                          });
}

void CDurEzadUredaView::OnValidationSource(const QVariant& source)
{
    if (m_bValidationAnswered)
        return; // the load failed meanwhile, and the login was told
    if (!source.isValid() || source.isNull() || source.typeId() != QMetaType::QString) {
        DiagLog("validation page source could not be read");
        AnswerValidation(false);
        return;
    }
    if (!ValidationSucceeded(source.toString())) {
        AnswerValidation(false);
        return;
    }
    m_bValidationAnswered = true;
    Call(m_hooks.setWebValidated);
    DiagLog("tracking page: login validated");
    const TrackAddresses a = Addresses();
    Navigate(BuildMainPageAddress(a.mainPage, QDateTime::currentSecsSinceEpoch()));
    RequestPopMsgsOnce();
    Call(m_hooks.subscribeIndexQuotes);
    emit validationChecked(true);
}

void CDurEzadUredaView::RequestPopMsgsOnce()
{
    if (Ask(m_hooks.popMsgSubscribed))
        return;
    Call(m_hooks.requestPopMsgs);
    Call(m_hooks.setPopMsgSubscribed);
}

void CDurEzadUredaView::AnswerValidation(bool ok)
{
    m_bValidationAnswered = true;
    if (!ok)
        PostValidateFailed();
    emit validationChecked(ok);
}

void CDurEzadUredaView::PostValidateFailed()
{
    PostMessage(m_hooks.loginLogic, WMU_WEB_VALIDATE_FAILED, VALIDATE_FAILED_WPARAM);
}

const QString& CDurEzadUredaView::SourceTextScript()
{
    // The engine keeps no copy of the bytes it received, so the answer is read back from the
    // document. Text that is not markup is shown exactly as it came (inside the body), so its
    // text is the answer, leading blanks and all. For markup, only an answer that starts with
    // its text gives a document with nothing but that body (no doctype, comment, attribute or
    // head content); then the body's markup is the answer. Otherwise the whole document's
    // markup stands for it, which begins with "<". Blanks in front of the text of a markup
    // answer are lost to the parser and cannot be seen.
    static const QString script = QStringLiteral(R"JS((function () {
  var d = document;
  if (!d || !d.documentElement) return null;
  var type = (d.contentType || '').toLowerCase();
  if (type.indexOf('html') < 0 && type.indexOf('xml') < 0)
    return d.body ? d.body.textContent : d.documentElement.textContent;
  var root = d.documentElement, body = d.body;
  if (d.doctype || d.childNodes.length !== 1 || !body || root.attributes.length ||
      body.attributes.length || (d.head && d.head.childNodes.length))
    return root.outerHTML;
  return body.innerHTML;
})())JS");
    return script;
}

// ---- navigation, pop-up links, new windows ------------------------------------------------

void CDurEzadUredaView::OnNavigateComplete(const QUrl& url)
{
    m_bPageTakesKeys = NextPageTakesKeys(m_bPageTakesKeys, AddressText(url));
}

void CDurEzadUredaView::BringToFront()
{
    QWidget* top = window();
    if (top->isMinimized())
        top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    top->show();
    top->raise();
    top->activateWindow();
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            if (QMdiArea* area = sub->mdiArea())
                area->setActiveSubWindow(sub);
            break;
        }
    }
}

void CDurEzadUredaView::OpenPopMsgLink(intptr_t popMsgId)
{
    IPopMsgWindow* popup = FindPopMsgWindow(popMsgId);
    if (popup == nullptr || !popup->Exists() || popup->Closed())
        return;
    BringToFront();
    const std::string link = popup->ForMoreUrl();
    const TrackAddresses a = Addresses();
    switch (ChoosePopMsgLinkTarget(link)) {
    case PopMsgLinkTarget::None: return;
    case PopMsgLinkTarget::BrowserWindow:
        CIEDlg::GetInstance()->ShowUrl(a.domain + link);
        break;
    case PopMsgLinkTarget::TrackView: Navigate(FillAddressTemplate(a.openUrl, {link})); break;
    }
    popup->PostClose();
}

QWebEngineView* CDurEzadUredaView::OnNewWindow()
{
    CIEDlg* dlg = CIEDlg::GetInstance();
    // It shows itself when the new page starts to load.
    dlg->PlaceWindow();
    return dlg->Browser();
}

void CDurEzadUredaView::OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                                  int code)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    DiagLogf("tracking page renderer ended (status %d, code %d)", static_cast<int>(status), code);
    // The view itself is still there: one reload brings the page back. A renderer that dies
    // again before any page completed is left alone rather than restarted in a loop.
    if (m_bReloadAfterCrash) {
        m_bReloadAfterCrash = false;
        reload();
    }
}
