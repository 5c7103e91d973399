#pragma once

#include <string>

// How a file is started when the user asks the desktop to open it.
enum class LaunchKind {
    Missing,      // nothing there (or a folder): nothing is started
    DesktopEntry, // a "*.desktop" file: launched as the desktop launches it
    Executable,   // a file we may execute: started detached, without a shell or arguments
    Document,     // anything else: opened with the file type's default application
};

// The kind of the file at `path` (a file system path, UTF-8 bytes).
LaunchKind LaunchKindOf(const std::string& path);

// Starts the file at `path` by its kind; true when it was started. Nothing here waits for the
// started program, and its output and end are not ours.
bool ShellOpenPath(const std::string& path);
