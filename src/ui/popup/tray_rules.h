#pragma once

#include <string>

// What the tray icon's commands and clicks lead to, from the state of the program.
enum class TrayAction {
    None,
    ShowMainWindow,   // show the main frame and bring it to the front
    ShowLoginDialog,
    RequestFrameExit, // the main frame's exit: m_bExitRequested, then a close request
    QuitProgram,      // no main frame yet: the program ends
};

// Command 32807 "打开Quorvex". `mainFrameExists`: the main window exists and is not the
// login dialog.
TrayAction OpenCommandAction(bool logined, bool mainFrameExists);

// Command 32806 "退出".
TrayAction ExitCommandAction(bool mainFrameExists);

// The page a click on the blinking icon opens: the message address with "?realtime=1".
std::string RealtimeMessageAddress(const std::string& messageAddress);
