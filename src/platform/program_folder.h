#pragma once

#include <string>

// The program folder: where Settings.xml, zbinfo.dat, OutSoft.xml, LoginBGV3.bmp and the
// Data and Download folders live. One rule decides it:
//   - QUORVEX_PROGRAM_DIR, when set, names it (tests and the demo use that);
//   - else the running executable's folder, when the user may write there (a build folder, a
//     per-user install): self-update replaces files in it;
//   - else the executable's folder is a system-wide install, which the program never writes
//     to, and the program folder is the user's data folder, $XDG_DATA_HOME/Quorvex (default
//     ~/.local/share/Quorvex), filled from the installed defaults by PrepareProgramFolder.
// A folder holding kSystemInstallMarker counts as a system-wide install even when it is
// writable: root may write anywhere but must not change the files the package manager owns.
// Paths have no trailing slash.
std::string ProgramFolder();

// Path of a file in the program folder.
std::string ProgramFile(const std::string& name);

// Path of the running executable.
std::string ExecutablePath();

// The file that the system package puts beside the executable.
inline constexpr const char* kSystemInstallMarker = "system-install";

struct ProgramFolderChoice {
    std::string folder;          // the program folder
    std::string installFolder;   // the executable's folder: the installed program and defaults
    bool overridden = false;     // QUORVEX_PROGRAM_DIR named the folder
    // The executable's folder is a system-wide install: nothing is written there, self-update
    // included (it should log `systemInstallReason` and do nothing).
    bool systemInstall = false;
    std::string systemInstallReason;
};

// The rule above for an executable in `installFolder`, read from the environment and the file
// system at the time of the call.
ProgramFolderChoice ChooseProgramFolder(const std::string& installFolder);

// The rule for the running executable.
ProgramFolderChoice ChooseProgramFolder();

// $XDG_DATA_HOME/Quorvex, or $HOME/.local/share/Quorvex when XDG_DATA_HOME is unset or not an
// absolute path, or the home folder of the user's account entry; empty when none is known.
std::string UserDataFolder();

// $XDG_STATE_HOME/Quorvex, or $HOME/.local/state/Quorvex by the same rule; empty when no home
// folder is known.
std::string UserStateFolder();

// Makes the chosen folder ready at start-up. For a system-wide install the user's data
// folder is created (mode 0700) and every installed default that it lacks is copied in: each
// regular, non-executable file of the install folder but the marker. A file already there is
// never replaced, so the user's settings survive upgrades. Returns false with `error` set when
// the folder cannot be made; defaults that cannot be copied are logged and skipped.
bool PrepareProgramFolder(const ProgramFolderChoice& choice, std::string* error);
