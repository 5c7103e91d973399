#pragma once

#include <string>

// The parts of the environment that decide which window system the windowed client talks to.
struct DisplayEnv {
    std::string qpaPlatform;    // QT_QPA_PLATFORM
    std::string sessionType;    // XDG_SESSION_TYPE
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string x11Display;     // DISPLAY
};
DisplayEnv DisplayEnvFromProcess();

enum class DisplayChoice {
    Keep,        // not a Wayland session, or the user chose a platform: Qt decides
    UseX11,      // a Wayland session with XWayland: run on X11 (QT_QPA_PLATFORM=xcb)
    WaylandOnly, // a Wayland session without XWayland: the compositor places the pop-ups
};

// Pop-ups sit at the bottom right of the work area, beside the tray. A Wayland client cannot
// place its own top-level windows, so in a Wayland session the client runs on X11 through
// XWayland when it is there. An explicit QT_QPA_PLATFORM is always kept.
DisplayChoice ChooseDisplay(const DisplayEnv& env);
