#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include "login/login_interfaces.h"
#include "login/login_logic.h"
#include "ui/login/login_links.h"
#include "ui/popup/tray_icon.h"
#include "ui/window_drag.h"

class CBalloonHint;
class CLinkLabel;
class CPictureButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Control ids of dialog 353 that the logic never names.
enum LoginViewControlId : int {
    IDC_FINDPASS = 1018,
    IDC_REGISTER = 1021,
    IDC_CLOSE = 1058,
    IDC_HIDDEN_DEFAULT = 1059,
    IDC_HOMEPAGE = 1061,
};

// The widgets of the login dialog (dialog 353) on the GUI thread. The logic (CLoginDlgV2, on
// the link thread) drives it through ILoginView; every ILoginView call may come from that
// thread and is carried over to the GUI thread, so none of them blocks. User actions go to the
// logic as queued calls carrying the controls' values in GBK.
class CLoginDlgV2View : public QDialog, public ILoginView {
    Q_OBJECT
public:
    explicit CLoginDlgV2View(QWidget* parent = nullptr);
    ~CLoginDlgV2View() override;

    // Wiring, before InitDialog. The logic must stay alive while the view sends it calls, and
    // the logic must drop the view (SetView(nullptr), on its thread) before the view goes.
    void SetLogic(CLoginDlgV2* logic);
    void SetLinkAddresses(const LoginLinkAddresses& links);
    void SetTrayIcon(CTrayIcon* tray);
    // Opens a page in the system browser; tests replace it. Default: QDesktopServices.
    void SetUrlOpener(std::function<bool(const QUrl&)> opener);

    // Starts the logic's initialisation with the controls as they are (the logic then shows
    // the dialog or logs in by itself).
    void InitDialog();
    // Hands the controls to the logic's end-of-run step (start-up entry, flags, credentials);
    // only the first call sends. With `wait` it returns once the step has run; the logic's
    // thread must then be running its event loop.
    void SendDestroy(bool wait = false);
    // SendDestroy(true) at the program's end, when no event loop runs any more: the messages
    // of the end-of-run step (the start-up notice) are shown here, each modal, before it
    // returns.
    void SendDestroyAndShowItsMessages();

    // The values of the input controls, texts converted to GBK.
    LoginControls CollectControls() const;

    // The widget of a control id (nullptr for an unknown id).
    QWidget* Control(int id) const;
    CBalloonHint* Hint() const { return m_pHint; }
    const QPixmap& Background() const { return m_background; }
    // The message box on screen, and how many wait behind it.
    QMessageBox* CurrentMessageBox() const { return m_pMessageBox; }
    int PendingMessageCount() const { return static_cast<int>(m_messages.size()); }

    // ILoginView (any thread).
    void ShowDialog(bool show) override;
    void ShowMessage(const std::string& text) override;
    void ShowHint(int controlId, const std::string& text) override;
    void FocusControl(int controlId) override;
    void EnableControl(int controlId, bool enable) override;
    void ShowControl(int controlId, bool show) override;
    void SetLoginBitmap(int bitmapId) override;
    void PushControls(const LoginControls& controls) override;
    void StopTrayBlinking() override;
    void EndLoginThread() override;

signals:
    // The login is over for this run (the logic gave up or was cancelled before any login).
    void loginEnded();

public slots:
    // Esc and the close label: the logic decides what cancelling means.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The picture file may have been refreshed since the last showing.
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void OnLoginClicked();
    void OnAnonymousClicked();
    void OnFlagBoxClicked();
    void OpenLink(const std::string& address);
    void ShowNextMessage();
    void DoShowHint(int controlId, const QString& text);
    template <class F> void PostToLogic(F&& call);
    template <class F> void OnGuiThread(F&& call);

    QPointer<CLoginDlgV2> m_pLogic;
    QPointer<CTrayIcon> m_pTray;
    LoginLinkAddresses m_links;
    std::function<bool(const QUrl&)> m_urlOpener;

    QPixmap m_background;
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QCheckBox* m_pAutoRun = nullptr;
    QCheckBox* m_pRemember = nullptr;
    QCheckBox* m_pWangTong = nullptr;
    QCheckBox* m_pProxy = nullptr;
    CPictureButton* m_pLogin = nullptr;
    CPictureButton* m_pAnonymous = nullptr;
    CPictureButton* m_pClose = nullptr;
    QPushButton* m_pHiddenDefault = nullptr;
    CLinkLabel* m_pRegister = nullptr;
    CLinkLabel* m_pFindPass = nullptr;
    CLinkLabel* m_pHomePage = nullptr;
    std::map<int, QWidget*> m_controls;
    CBalloonHint* m_pHint = nullptr;

    std::deque<QString> m_messages;
    QPointer<QMessageBox> m_pMessageBox;

    bool m_bCentred = false;
    bool m_bDestroySent = false;
    QMessageBox* NewMessageBox(const QString& text);
    std::atomic<bool> m_bEnding{false}; // SendDestroyAndShowItsMessages runs
    std::mutex m_endLock;
    std::vector<QString> m_endMessages;
    WindowDrag m_drag;
};
