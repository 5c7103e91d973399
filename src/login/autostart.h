#pragma once

#include <optional>
#include <string>

// "Start with login" is the XDG autostart entry Quorvex.desktop in
// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart); its Exec line is the program's path.
std::string AutostartFile();

// The program path the entry names, or nothing when there is no entry (or no Exec line).
std::optional<std::string> ReadAutostartCommand();

// Applies the box state: on → the entry is written unless it already names `command`
// (compared without regard to letter case); off → the entry is removed only when it names
// `command`, an entry pointing elsewhere is left alone. Returns false when a write failed.
bool ApplyAutostart(bool on, const std::string& command);

// Quoting of a path for an Exec line and back.
std::string QuoteExecArgument(const std::string& path);
std::string UnquoteExecArgument(const std::string& exec);
