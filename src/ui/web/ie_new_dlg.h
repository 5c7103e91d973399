#pragma once

#include "ui/web/browser_window.h"

// A browser window for a page that a browser window's page opened as a new window. Made by
// CIEManager, which owns it; closing it ends it (the manager deletes it later).
class CIENewDlg : public CBrowserWindow {
    Q_OBJECT
public:
    enum : int { IDD = 333, IDC_BROWSER = 1041 };

    explicit CIENewDlg(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
    void OnNavigateStarting(const QUrl& url) override;
    void OnSentToSystemBrowser() override;

private:
    QWebEngineView* OnNewWindow();

    bool m_bShown = false;
};
