/*
 * Copies four environment variables into a struct and picks the window system from that copy
 * alone, without changing the environment.
 */
#include "platform/display_session.h"

#include <cstdlib>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

} // namespace

DisplayEnv DisplayEnvFromProcess()
{
    return {Env("QT_QPA_PLATFORM"), Env("XDG_SESSION_TYPE"), Env("WAYLAND_DISPLAY"), Env("DISPLAY")};
}

DisplayChoice ChooseDisplay(const DisplayEnv& env)
{
    if (!env.qpaPlatform.empty())
        return DisplayChoice::Keep;
    // Either sign is enough: an unset session type still counts as Wayland when WAYLAND_DISPLAY
    // has a value.
    const bool wayland = env.sessionType == "wayland" || !env.waylandDisplay.empty();
    if (!wayland)
        return DisplayChoice::Keep;
    return env.x11Display.empty() ? DisplayChoice::WaylandOnly : DisplayChoice::UseX11;
}
