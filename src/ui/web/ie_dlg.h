#pragma once

#include <string_view>

#include "ui/web/browser_window.h"

// The browser window: one for the whole program, created hidden on first use, shown whenever
// a page is sent to it, hidden again (not destroyed) when closed. Message pages, the about
// page, stock pages, links of pop-up messages and pages' new windows open here.
class CIEDlg : public CBrowserWindow {
    Q_OBJECT
public:
    enum : int { IDD = 318, IDC_BROWSER = 1005 };

    // The window, created (hidden) on first use and owned by the tracking view when one is
    // known.
    static CIEDlg* GetInstance();
    // The window if it exists, without making it.
    static CIEDlg* Instance();
    // The main frame hides it when it hides itself, and destroys it at exit.
    static void HideInstance();
    static void DestroyInstance();

    // Shows a page: message pages at 800 x 600, any other page with the window placed by the
    // rule; the window shows itself when the page starts to load.
    void ShowUrl(std::string_view gbkAddress);
    void ShowUrl(const QUrl& url);

protected:
    void closeEvent(QCloseEvent* event) override;
    void OnNavigateStarting(const QUrl& url) override;
    void OnDocumentComplete(const QUrl& url) override;

private:
    explicit CIEDlg(QWidget* owner);
    QWebEngineView* OnNewWindow();
};
