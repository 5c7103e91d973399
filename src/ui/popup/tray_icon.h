#pragma once

#include <functional>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/messages.h"
#include "ui/popup/tray_rules.h"

// What the tray icon does to the rest of the program; the owner wires these (GUI thread).
struct TrayHooks {
    std::function<bool()> isLogined;        // the login logic's m_bLogined
    std::function<bool()> mainFrameExists;  // the main frame is built
    std::function<void()> showMainWindow;   // show the main frame, bring it to the front
    std::function<void()> showLoginDialog;
    std::function<void()> requestFrameExit; // m_bExitRequested, then a close request
    std::function<void()> quitProgram;
    std::function<void()> showMessagePage;  // RealtimeMessageAddress(...) in the browser window
    // Without a notification area nobody sees the icon blink: the main window asks for the
    // user's attention instead (its urgency hint).
    std::function<void()> alertMainWindow;
};

// The notification-area icon: icon 341 with tip "Quorvex", menu 341, and the blinking between
// icons 341 and 359 (timer 103) that closed-unseen pop-ups start by posting
// WMU_TRAY_START_BLANK to this object. Lives on the GUI thread.
class CTrayIcon : public MessageReceiver {
    Q_OBJECT
public:
    enum : int { ID_BLANK_TRAY = 103 };
    enum Command : int { ID_TRAY_OPEN = 32807, ID_TRAY_EXIT = 32806 };
    static constexpr int kBlinkMs = 400;

    explicit CTrayIcon(TrayHooks hooks, int blinkMs = kBlinkMs, QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Shows the icon in the notification area (when there is one).
    void Show();
    // Sets the icon and the tip of the given number (341 or 359); false when the icon is
    // missing, leaving the shown one as it was.
    bool SetIcon(int iconId);

    void StartBlinking();
    void StopBlinking();
    void OnBlinkTick();
    // The mouse on the icon, and the menu's commands.
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void OnCommand(int command);

    bool IsBlinking() const { return m_bBlinking; }
    int IconId() const { return m_nTrayIconId; }
    bool TimerActive() const { return m_blinkTimer.isActive(); }
    QString ToolTip() const { return m_tray.toolTip(); }
    QIcon Icon() const { return m_tray.icon(); }
    QMenu* Menu() { return &m_menu; }
    QSystemTrayIcon* SystemTrayIcon() { return &m_tray; }

protected:
    void OnMessage(const PostedMessage& msg) override;

private:
    void Run(TrayAction action);

    TrayHooks m_hooks;
    QSystemTrayIcon m_tray;
    QMenu m_menu;
    QTimer m_blinkTimer;
    bool m_bBlinking = false;
    int m_nTrayIconId = 0;
};
