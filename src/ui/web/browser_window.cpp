#include "ui/web/browser_window.h"

#include <QDesktopServices>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>

#include "platform/diag_log.h"
#include "ui/ui_resources.h"
#include "ui/web/web_browser.h"
#include "ui/web/web_rules.h"

const QUrl kBlankPage(QStringLiteral("about:blank"));

void OpenInSystemBrowser(const QUrl& url)
{
    if (!QDesktopServices::openUrl(url))
        DiagLog("the system browser could not be started");
}

CBrowserWindow::CBrowserWindow(QWidget* owner, const QString& caption) : QDialog(owner)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle(caption);
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));

    m_pBrowser = new CWebBrowser2(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pBrowser);

    m_pBrowser->SetBeforeNavigate([this](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        return OnBeforeNavigate(url, isMainFrame);
    });
    QWebEnginePage* page = m_pBrowser->page();
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        if (!title.isEmpty())
            setWindowTitle(title);
    });
    // The page's script closes the window: the engine does not close anything itself, the
    // window takes it as its own close request.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            OnDocumentComplete(info.url());
    });
}

bool CBrowserWindow::OnBeforeNavigate(const QUrl& url, bool isMainFrame)
{
    if (!isMainFrame)
        return true;
    if (OpensInSystemBrowser(AddressText(url))) {
        OpenInSystemBrowser(url);
        OnSentToSystemBrowser();
        return false;
    }
    OnNavigateStarting(url);
    return true;
}

void CBrowserWindow::reject()
{
    close();
}

void CBrowserWindow::PlaceWindow()
{
    if (isMaximized())
        return;
    QScreen* s = screen();
    if (s == nullptr)
        return;
    const QRect outer = frameGeometry();
    const QRect placed = PlaceBrowserWindow(outer, s->availableGeometry());
    if (placed == outer)
        return;
    const QRect inner = geometry();
    const int l = inner.left() - outer.left(), t = inner.top() - outer.top();
    const int r = outer.right() - inner.right(), b = outer.bottom() - inner.bottom();
    setGeometry(placed.adjusted(l, t, -r, -b));
    update();
}

void CBrowserWindow::SetOuterSize(int width, int height)
{
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const int extraW = outer.width() - inner.width(), extraH = outer.height() - inner.height();
    setGeometry(inner.x(), inner.y(), width - extraW, height - extraH);
}
