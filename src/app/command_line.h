#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diag/mini_dumper.h"

// The command line in the GNU manner, shared by the windowed and the headless client: long
// options may be shortened to any unambiguous prefix, take their value as "--name=value" or
// as the next argument, and "--" ends the options. Usage errors exit with status 2 after a
// one-line message and a pointer to --help; --help and --version print to standard output and
// exit with 0.

struct OptionDef {
    const char* name;   // "--top"
    bool takesValue;
};

struct MatchedOption {
    std::string name;                 // the full name, e.g. "--top"; empty with an error
    std::optional<std::string> value; // for options that take one
    std::string error;                // e.g. "unrecognized option '--tp'"
    bool endOfOptions = false;        // the argument was "--"
};

// Matches args[i] against `options` (short aliases such as "-h" must be listed as they are);
// consumes the next argument as the value where the option takes one and has no "=value".
MatchedOption MatchOption(const std::vector<std::string>& args, size_t& i, const std::vector<OptionDef>& options);

// What the windowed client was asked for.
struct WindowedOptions {
    bool showHelp = false;
    bool showVersion = false;
    CrashAnswer crashAnswer = CrashAnswer::Ask; // --crash-report
    std::string error; // set when the arguments cannot be used
};

WindowedOptions ParseWindowedOptions(const std::vector<std::string>& args);
std::string WindowedUsage();

// The --version text of both clients: the program and its version, the version block's
// texts and the toolkit's run-time version.
std::string VersionText();

// The second line of a usage error: "Try 'quorvex --help' for more information.", naming the
// headless client's help where that one was run.
std::string TryHelpLine(bool headless);

// True when the arguments ask for the headless client (a "--headless" before any "--").
bool WantsHeadless(const std::vector<std::string>& args);

// A system-wide install keeps the user's files in their data folder; it is made ready before
// either client reads a setting. False (with the reason printed) when it cannot be.
bool ReadyProgramFolder();

// Removes the temporary files that writes cut short by a kill left beside the files this
// program replaces (Settings.xml, OutSoft.xml, the per-user store, the 自选股 file, the
// autostart entry, the installer script), those older than this process. ReadyProgramFolder
// calls it.
void RemoveStaleWriteTemporaries();
