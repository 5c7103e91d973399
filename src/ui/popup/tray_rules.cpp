#include "ui/popup/tray_rules.h"

TrayAction OpenCommandAction(bool logined, bool mainFrameExists)
{
    if (!logined)
        return TrayAction::ShowLoginDialog;
    // Logged in while the dialog is still the only window: the frame is about to appear.
    return mainFrameExists ? TrayAction::ShowMainWindow : TrayAction::None;
}

TrayAction ExitCommandAction(bool mainFrameExists)
{
    return mainFrameExists ? TrayAction::RequestFrameExit : TrayAction::QuitProgram;
}

std::string RealtimeMessageAddress(const std::string& messageAddress)
{
    return messageAddress + "?realtime=1";
}
