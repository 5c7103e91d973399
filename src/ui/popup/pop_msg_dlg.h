#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "popup/pop_msg_item.h"
#include "popup/pop_msg_rules.h"
#include "ui/popup/x_static.h"
#include "ui/web/popmsg_link.h"
#include "ui/window_drag.h"

class CPictureButton;

// What a pop-up window does to the rest of the program.
struct PopMsgWindowHooks {
    // CMySocket::ReportPopMsgClosed: the read receipt of a message the user dismissed.
    std::function<void(const std::string& first, const std::string& second)> reportClosed;
    // Receives WMU_TRAY_START_BLANK when a pop-up closed itself unseen (the tray icon).
    QPointer<QObject> blinkTarget;
};

// One pop-up message window (dialog 320): frameless, topmost, shown without taking the
// focus at the bottom right of the work area, shaped by its background picture. It shows a
// title, an optional subtitle and the body; with a link, a click on the body or 查看 goes to
// the target (WMU_POPMSG_CLICKED) and 忽略 closes; without one, 关闭 alone closes. It may
// close itself after the message's delay, which makes the tray blink. GUI thread.
class CPopMsgDlg : public QWidget, public IPopMsgWindow {
    Q_OBJECT
public:
    enum : int {
        IDD_POPMSG = 320,
        IDC_BODY = 1012,
        IDC_CLOSE_BOX = 1015,
        IDC_TITLE = 1016,
        IDC_SUBTITLE = 1035,
        IDC_VIEW = 1055,
        IDC_IGNORE = 1056,
        IDC_CLOSE = 1057,
        ID_POPMSG_AUTOCLOSE = 100,
    };

    explicit CPopMsgDlg(PopMsgWindowHooks hooks, QWidget* parent = nullptr);
    ~CPopMsgDlg() override;

    // Builds the window for `item`, places it and shows it without activating it.
    void Start(const PopMsgItem& item, QObject* target);

    // The close request: the read receipt when the user dismissed a message whose link holds
    // the four date keys, then closed; a timed-out one makes the tray blink.
    void OnCloseRequest();
    // At program exit: closed without receipt and without blinking.
    void CloseAtExit();
    // A click on the body or 查看.
    void OnLinkClicked();

    // IPopMsgWindow (the tracking view reads these through WMU_POPMSG_CLICKED).
    bool Exists() const override { return m_bStarted && !m_bClosed.load(); }
    bool Closed() const override { return m_bClosed.load(); }
    std::string ForMoreUrl() const override { return m_item.ForMore.Url; }
    void PostClose() override;

    intptr_t Id() const { return m_id; }
    bool Clicked() const { return m_bClicked; }
    bool TimedOut() const { return m_bTimedOut; }
    const PopMsgItem& Item() const { return m_item; }
    QWidget* Control(int id) const;
    bool AutoCloseRunning() const { return m_autoClose.isActive(); }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void InitDialog();
    void ApplyMessage();

    PopMsgWindowHooks m_hooks;
    PopMsgItem m_item;
    QPointer<QObject> m_pTarget;
    intptr_t m_id = 0;
    std::atomic<bool> m_bClosed{false};
    bool m_bClicked = false;
    bool m_bTimedOut = false;
    bool m_bStarted = false;
    QPixmap m_background;
    QSize m_buttonSize;
    CxStatic* m_pTitle = nullptr;
    CxStatic* m_pSubtitle = nullptr;
    CxStatic* m_pBody = nullptr;
    CxStatic* m_pCloseBox = nullptr;
    CPictureButton* m_pView = nullptr;
    CPictureButton* m_pIgnore = nullptr;
    CPictureButton* m_pClose = nullptr;
    QTimer m_autoClose;
    WindowDrag m_drag;
};
