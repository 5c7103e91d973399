/*
 * Keeps the program's tray icon: its menu, its tooltip and the blinking that announces an unseen
 * pop-up. Blinking starts with a posted WMU_TRAY_START_BLANK, the timer swaps two icons, and a
 * click ends it and opens the message page. Menu commands and plain clicks go through OnCommand,
 * which asks the hooks for the program's state, turns it into a TrayAction and lets Run call the
 * matching hook. m_nTrayIconId holds the icon last set, and the next blink tick follows from it.
 */
#include "ui/popup/tray_icon.h"

#include "platform/diag_log.h"
#include "ui/ui_resources.h"

namespace {

template <class F> void Call(const F& f)
{
    if (f)
        f();
}

// A missing hook counts as no.
template <class F> bool Ask(const F& f)
{
    return f ? f() : false;
}

} // namespace

CTrayIcon::CTrayIcon(TrayHooks hooks, int blinkMs, QObject* parent)
    : MessageReceiver(parent), m_hooks(std::move(hooks)), m_tray(this), m_blinkTimer(this)
{
    m_menu.setTitle(QStringLiteral("TrayMenu"));
    QAction* open = m_menu.addAction(QString::fromUtf8("打开Quorvex"));
    open->setData(ID_TRAY_OPEN);
    QAction* exit = m_menu.addAction(QString::fromUtf8("退出"));
    exit->setData(ID_TRAY_EXIT);
    // The first item is the default one, shown bold: it is what a left click does.
    m_menu.setDefaultAction(open);
    // The command number travels in each action's data.
    connect(&m_menu, &QMenu::triggered, this, [this](QAction* a) { OnCommand(a->data().toInt()); });
    m_tray.setContextMenu(&m_menu);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);

    // With 400 ms between ticks, each icon shows for 400 ms and a full cycle takes 800.
    m_blinkTimer.setInterval(blinkMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, &CTrayIcon::OnBlinkTick);

    if (!SetIcon(IDR_TRAY))
        DiagLog("tray icon 341 missing");
}

CTrayIcon::~CTrayIcon()
{
    m_tray.hide();
}

void CTrayIcon::Show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        DiagLog("no notification area: the tray icon is not visible");
    m_tray.show();
}

bool CTrayIcon::SetIcon(int iconId)
{
    // A missing icon changes nothing, tooltip and id included, so the next tick tries the same
    // swap again.
    const QIcon icon = LoadIconResource(iconId);
    if (icon.isNull())
        return false;
    // The tip always follows the icon's number; 359 has no text.
    m_tray.setToolTip(LoadStringResource(iconId));
    m_tray.setIcon(icon);
    m_nTrayIconId = iconId;
    return true;
}

void CTrayIcon::StartBlinking()
{
    DiagLog("CLoginDlgV2::StartBlankTray");
    // Comes before the m_bBlinking test, so each request alerts the main window where there is no
    // tray, even with the timer already running.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        DiagLog("no notification area: the main window asks for attention");
        Call(m_hooks.alertMainWindow);
    }
    if (m_bBlinking)
        return;
    DiagLog("this->SetTimer(ID_BLANK_TRAY,400,NULL)");
    m_blinkTimer.start();
    if (!m_blinkTimer.isActive())
        DiagLog("失败 this->SetTimer(ID_BLANK_TRAY,400,NULL)");
    m_bBlinking = true;
}

void CTrayIcon::OnBlinkTick()
{
    DiagLog("Timer:ID_BLANK_TRAY");
    if (m_nTrayIconId == IDR_TRAY) {
        if (!SetIcon(IDR_TRAY2))
            DiagLog("Change ICON Faild:IDR_TRAY2");
    } else if (m_nTrayIconId == IDR_TRAY2) {
        if (!SetIcon(IDR_TRAY))
            DiagLog("Change ICON Faild:IDR_TRAY");
    }
}

void CTrayIcon::StopBlinking()
{
    if (!m_bBlinking)
        return;
    m_blinkTimer.stop();
    // Either icon may be showing when the timer stops, so the resting one is set again.
    if (!SetIcon(IDR_TRAY))
        DiagLog("Stop Blank ICON Faild。");
    m_bBlinking = false;
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        if (m_bBlinking) {
            // Stops first: with the flag cleared, the next click is a plain open.
            StopBlinking();
            Call(m_hooks.showMainWindow);
            Call(m_hooks.showMessagePage);
            return;
        }
        OnCommand(ID_TRAY_OPEN);
        return;
    case QSystemTrayIcon::Context:
        // The menu itself is shown by the notification area; the first item is the default.
        m_menu.setDefaultAction(m_menu.actions().value(0));
        return;
    default:
        return;
    }
}

void CTrayIcon::OnCommand(int command)
{
    switch (command) {
    case ID_TRAY_OPEN:
        // The hooks are asked at each command, so the choice fits the state at that moment.
        Run(OpenCommandAction(Ask(m_hooks.isLogined), Ask(m_hooks.mainFrameExists)));
        break;
    case ID_TRAY_EXIT:
        Run(ExitCommandAction(Ask(m_hooks.mainFrameExists)));
        break;
    default:
        break;
    }
}

void CTrayIcon::Run(TrayAction action)
{
    switch (action) {
    case TrayAction::None: break;
    case TrayAction::ShowMainWindow: Call(m_hooks.showMainWindow); break;
    case TrayAction::ShowLoginDialog: Call(m_hooks.showLoginDialog); break;
    case TrayAction::RequestFrameExit: Call(m_hooks.requestFrameExit); break;
    case TrayAction::QuitProgram: Call(m_hooks.quitProgram); break;
    }
}

void CTrayIcon::OnMessage(const PostedMessage& msg)
{
    // CPopMsgDlg::OnCloseRequest posts this to its blinkTarget after a timeout.
    if (msg.id() == WMU_TRAY_START_BLANK)
        StartBlinking();
}
