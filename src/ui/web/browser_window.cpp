#include "ui/web/browser_window.h"

#include <QDesktopServices>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/diag_log.h"
#include "ui/ui_resources.h"
#include "ui/web/web_browser.h"
#include "ui/web/web_rules.h"

const QUrl kBlankPage(QStringLiteral("about:blank"));

bool OpenInSystemBrowser(const QUrl& url)
{
    // Only web pages: any other scheme would have the desktop start whatever program it names.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        DiagLogf("not a web page, not handed to the system browser (scheme %s)", url.scheme().toUtf8().constData());
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        DiagLog("the system browser could not be started");
        return false;
    }
    return true;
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
    connect(page, &QWebEnginePage::titleChanged, this, [this, page](const QString& title) {
        if (!title.isEmpty() && !IsAddressTitle(title, page->url()) && !IsAddressTitle(title, page->requestedUrl()))
            setWindowTitle(title);
    });
    // The page's script closes the window: the engine does not close anything itself, the
    // window takes it as its own close request.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });
    connect(m_pBrowser, &CWebBrowser2::documentComplete, this, [this](const QUrl& url) { OnDocumentComplete(url); });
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
    const QRect outer = m_pendingOuter.isValid() ? m_pendingOuter : frameGeometry();
    SetOuterGeometry(PlaceBrowserWindow(outer, s->availableGeometry()));
}

void CBrowserWindow::SetOuterSize(int width, int height)
{
    const QRect outer = m_pendingOuter.isValid() ? m_pendingOuter : frameGeometry();
    SetOuterGeometry(QRect(outer.topLeft(), QSize(width, height)));
}

void CBrowserWindow::SetOuterGeometry(const QRect& outer)
{
    // Until the window is framed its outer rectangle cannot be set exactly: it is kept for then.
    m_pendingOuter = frameGeometry() != geometry() ? QRect() : outer;
    ApplyOuterGeometry(outer);
}

void CBrowserWindow::ApplyOuterGeometry(const QRect& outer)
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    if (margins.isNull()) {
        // Not framed yet: place the frame's corner, so the window manager puts the caption
        // inside the screen instead of above the given top edge.
        move(outer.topLeft());
        resize(outer.size());
    } else {
        setGeometry(outer.marginsRemoved(margins));
    }
    update();
}

void CBrowserWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_pendingOuter.isValid())
        ApplyPendingOuterOnceFramed();
}

void CBrowserWindow::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    if (m_pendingOuter.isValid() && isVisible() && frameGeometry() != geometry())
        ApplyPendingOuterOnceFramed();
}

void CBrowserWindow::ApplyPendingOuterOnceFramed()
{
    // The window manager frames the window some time after it is shown, and the rectangle
    // asked for is the outer one: it is set again once the frame is known. Without a window
    // manager no frame comes, and the rectangle already set stands.
    QTimer::singleShot(0, this, [this] {
        const QRect outer = m_pendingOuter;
        if (!outer.isValid() || !isVisible() || isMaximized() || frameGeometry() == geometry())
            return;
        m_pendingOuter = QRect();
        if (frameGeometry() != outer)
            ApplyOuterGeometry(outer);
    });
}
