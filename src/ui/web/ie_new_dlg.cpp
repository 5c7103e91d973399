#include "ui/web/ie_new_dlg.h"

#include <QCloseEvent>

#include "ui/web/ie_manager.h"
#include "ui/web/web_browser.h"

namespace {

// Dialog units of the window's template (442 x 273) at the dialog font's base units.
constexpr int kInitialWidth = 442 * 6 / 4;
constexpr int kInitialHeight = 273 * 13 / 8;

} // namespace

CIENewDlg::CIENewDlg(QWidget* owner) : CBrowserWindow(owner, QStringLiteral("IE"))
{
    Browser()->SetNewWindow([this](QWebEnginePage::WebWindowType) { return OnNewWindow(); });
    resize(kInitialWidth, kInitialHeight);
    PlaceWindow();
}

void CIENewDlg::OnNavigateStarting(const QUrl& url)
{
    Q_UNUSED(url);
    // A closed window is gone for good; its last navigation (to the blank page) must not
    // bring it back.
    if (m_bClosed)
        return;
    m_bShown = true;
    show();
}

void CIENewDlg::OnSentToSystemBrowser()
{
    // A new window whose first page went to the system's browser never had anything to show:
    // it counts as closed, so the next purge deletes it.
    if (!m_bShown)
        m_bClosed = true;
}

void CIENewDlg::closeEvent(QCloseEvent* event)
{
    if (!m_bClosed) {
        m_bClosed = true;
        Browser()->Navigate(kBlankPage);
    }
    event->accept();
}

QWebEngineView* CIENewDlg::OnNewWindow()
{
    CIENewDlg* dlg = CIEManager::GetInstance().NewWindow();
    return dlg != nullptr ? dlg->Browser() : nullptr;
}
