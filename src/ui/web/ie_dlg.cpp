#include "ui/web/ie_dlg.h"

#include <QCloseEvent>
#include <QPointer>
#include <QWebEnginePage>

#include "platform/diag_log.h"
#include "ui/web/ie_manager.h"
#include "ui/web/ie_new_dlg.h"
#include "ui/web/web_browser.h"
#include "ui/web/web_rules.h"

namespace {

// Dialog units of the window's template (442 x 274) at the dialog font's base units.
constexpr int kInitialWidth = 442 * 6 / 4;
constexpr int kInitialHeight = 274 * 13 / 8;

QPointer<CIEDlg>& TheInstance()
{
    static QPointer<CIEDlg> instance;
    return instance;
}

} // namespace

CIEDlg* CIEDlg::GetInstance()
{
    QPointer<CIEDlg>& instance = TheInstance();
    if (instance == nullptr)
        instance = new CIEDlg(CIEManager::GetInstance().TrackView());
    return instance;
}

CIEDlg* CIEDlg::Instance()
{
    return TheInstance();
}

void CIEDlg::HideInstance()
{
    if (CIEDlg* dlg = Instance())
        dlg->hide();
}

void CIEDlg::DestroyInstance()
{
    delete TheInstance().data();
}

CIEDlg::CIEDlg(QWidget* owner) : CBrowserWindow(owner, QStringLiteral("Dialog"))
{
    Browser()->SetTypingToKeyHelper(true);
    Browser()->SetNewWindow([this](QWebEnginePage::WebWindowType) { return OnNewWindow(); });
    resize(kInitialWidth, kInitialHeight);
    PlaceWindow();
}

void CIEDlg::ShowUrl(std::string_view gbkAddress)
{
    ShowUrl(WebAddressToUrl(gbkAddress));
}

void CIEDlg::ShowUrl(const QUrl& url)
{
    if (IsMessagePage(AddressText(url)))
        SetOuterSize(kMessagePageWidth, kMessagePageHeight);
    else
        PlaceWindow();
    Browser()->Navigate(url);
}

void CIEDlg::OnNavigateStarting(const QUrl& url)
{
    if (url == kBlankPage) {
        // Going blank is how the window closes; it must not come back for that.
        if (m_bClosed)
            return;
    } else {
        m_bClosed = false;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CIEDlg::OnDocumentComplete(const QUrl& url)
{
    if (m_bClosed && url == kBlankPage) {
        hide();
        return;
    }
    // The title only: addresses can carry a user's name or token.
    const QString title = Browser()->page()->title();
    if (DiagLogEnabled() && url != kBlankPage && !IsAddressTitle(title, url))
        DiagLogf("browser window page: %s", title.toUtf8().constData());
}

void CIEDlg::closeEvent(QCloseEvent* event)
{
    // The window stays for the next page; it hides once the blank page is in.
    event->ignore();
    m_bClosed = true;
    Browser()->Navigate(kBlankPage);
}

QWebEngineView* CIEDlg::OnNewWindow()
{
    CIENewDlg* dlg = CIEManager::GetInstance().NewWindow();
    if (dlg == nullptr)
        return nullptr;
    dlg->PlaceWindow();
    return dlg->Browser();
}
