#pragma once

#include <QDialog>
#include <QWebEnginePage>

class CWebBrowser2;
class QWebEngineView;
class QWebEngineLoadingInfo;

// What the two kinds of browser window share: a modeless top-level window with caption,
// system menu, sizing border, minimise and maximise boxes, the product icon, the page title
// as caption, and one browser filling it. Pages' requests to close the window become close
// requests; addresses of the system-browser list open in the system's browser.
class CBrowserWindow : public QDialog {
    Q_OBJECT
public:
    CWebBrowser2* Browser() const { return m_pBrowser; }
    // m_bClosed: the window has been closed (and not shown again since).
    bool Closed() const { return m_bClosed; }

    // Places the window by the browser-window rule; nothing happens while it is maximised.
    void PlaceWindow();
    // Sets the window's outer size, keeping its top-left corner.
    void SetOuterSize(int width, int height);

protected:
    CBrowserWindow(QWidget* owner, const QString& caption);

    // A page starts to load in the window (after the system-browser list let it through).
    virtual void OnNavigateStarting(const QUrl& url) = 0;
    virtual void OnDocumentComplete(const QUrl& url) { Q_UNUSED(url); }
    // The system's browser took a page meant for this window.
    virtual void OnSentToSystemBrowser() {}

    // Esc does what the close box does.
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    bool m_bClosed = false;

private:
    bool OnBeforeNavigate(const QUrl& url, bool isMainFrame);
    void SetOuterGeometry(const QRect& outer);
    void ApplyOuterGeometry(const QRect& outer);
    void ApplyPendingOuterOnceFramed();

    // An outer rectangle asked for before the window had its frame: it is set again once the
    // frame is known.
    QRect m_pendingOuter;

    CWebBrowser2* m_pBrowser = nullptr;
};

// The address the browser windows go to when they close.
extern const QUrl kBlankPage;
// Opens an http(s) address in the system's own browser (never through a shell command line);
// false for any other scheme or when no browser could be started.
bool OpenInSystemBrowser(const QUrl& url);
