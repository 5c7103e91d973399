#pragma once

#include <string>
#include <string_view>

// Text from a server, a file or another user made safe to print on a terminal or into the
// diagnostic log: every control character (C0, DEL, and C1 written as UTF-8) is shown as
// "\xNN" ("\x1b" for ESC), so no escape sequence reaches the terminal (window titles, screen
// clears, cursor moves). With keepNewlines, line feeds stay as they are.
std::string TerminalSafe(std::string_view text, bool keepNewlines = false);
