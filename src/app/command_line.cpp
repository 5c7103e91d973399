/*
 * Turns the command line into options for the windowed client, supplies its usage and version
 * texts, and prepares the program folder. One matcher reads one argument at a time against a table
 * of options. A loose scan uses it to look for a headless run and passes over errors, while the
 * strict parse stops at the first error, help or version request. Folder preparation is separate
 * from parsing and reports its failure on standard error.
 */
#include "app/command_line.h"

#include <cstdio>

#include <QtGlobal>

#include "config/bound_programs.h"
#include "login/autostart.h"
#include "platform/file_io.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "platform/version_block.h"
#include "watch/watch_store.h"

// Matches args[i], which must exist. When the value is the following argument, i is moved onto it,
// so the caller's own ++i then steps past both. On failure error is set and name stays empty, so a
// non-empty name means a complete match.
MatchedOption MatchOption(const std::vector<std::string>& args, size_t& i, const std::vector<OptionDef>& options)
{
    MatchedOption m;
    const std::string& arg = args[i];
    if (arg == "--") {
        m.endOfOptions = true;
        return m;
    }
    // A lone "-" is too short to be an option and counts as an operand.
    if (arg.size() < 2 || arg[0] != '-') {
        m.error = "extra operand '" + arg + "'";
        return m;
    }

    const OptionDef* known = nullptr;
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
        // Only the first '=' splits, so a value may itself contain '='. "--crash-report=" gives an
        // empty value, which still counts as given.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        std::vector<const OptionDef*> prefixed;
        for (const OptionDef& o : options) {
            const std::string full = o.name;
            // An exact name wins over prefixes gathered earlier in the loop, so an option whose
            // name begins another's can still be chosen.
            if (full == name) {
                known = &o;
                break;
            }
            if (full.rfind("--", 0) == 0 && full.rfind(name, 0) == 0)
                prefixed.push_back(&o);
        }
        // A shortened name works when just one option starts with it: with the windowed table
        // "--hea" gives --headless, but "--he" also fits --help and is ambiguous.
        if (known == nullptr && prefixed.size() == 1)
            known = prefixed.front();
        if (known == nullptr && prefixed.size() > 1) {
            m.error = "option '" + name + "' is ambiguous; possibilities:";
            for (const OptionDef* o : prefixed)
                m.error += std::string(" '") + o->name + "'";
            return m;
        }
        if (known == nullptr) {
            m.error = "unrecognized option '" + name + "'";
            return m;
        }
    } else {
        // Short options must match whole. They are not bundled, so "-hx" is reported as invalid
        // option 'hx'.
        for (const OptionDef& o : options)
            if (arg == o.name)
                known = &o;
        if (known == nullptr) {
            m.error = "invalid option -- '" + arg.substr(1) + "'";
            return m;
        }
    }

    // The full name from the table is stored, so callers compare with "--headless" even when the
    // user typed "--hea".
    m.name = known->name;
    if (!known->takesValue) {
        if (inlineValue) {
            m.error = "option '" + m.name + "' doesn't allow an argument";
            m.name.clear();
        }
        return m;
    }
    if (inlineValue) {
        m.value = *inlineValue;
    } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: in "--crash-report --help" the value
        // is "--help".
        m.value = args[++i];
    } else {
        m.error = "option '" + m.name + "' requires an argument";
        m.name.clear();
    }
    return m;
}

namespace {

const std::vector<OptionDef>& WindowedOptionDefs()
{
    static const std::vector<OptionDef> knownOptions = {
        {"--help", false}, {"-h", false}, {"--version", false}, {"--headless", false}, {"--crash-report", true}};
    return knownOptions;
}

} // namespace

bool WantsHeadless(const std::vector<std::string>& args)
{
    // The headless client's own options are unknown here and skipped; "--headless" may be
    // shortened like any other option.
    for (size_t i = 0; i < args.size(); ++i) {
        // Errors are ignored here and the scan goes on. A "--headless" standing as the value of
        // --crash-report is consumed with it and does not count.
        const MatchedOption m = MatchOption(args, i, WindowedOptionDefs());
        if (m.endOfOptions)
            return false;
        if (m.name == "--headless")
            return true;
    }
    return false;
}

WindowedOptions ParseWindowedOptions(const std::vector<std::string>& args)
{
    WindowedOptions o;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // After "--" the first further argument is an error, as the client takes no operands; a
        // final "--" is accepted.
        if (optionsEnded) {
            o.error = "extra operand '" + args[i] + "'";
            return o;
        }
        MatchedOption m = MatchOption(args, i, WindowedOptionDefs());
        if (m.endOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (!m.error.empty()) {
            o.error = m.error;
            return o;
        }
        // The first of --help and --version decides, as later arguments are not looked at.
        if (m.name == "--help" || m.name == "-h") {
            o.showHelp = true;
            return o;
        }
        if (m.name == "--version") {
            o.showVersion = true;
            return o;
        }
        // The value is set by now, because a missing one has already returned as an error.
        if (m.name == "--crash-report" && !ParseCrashAnswer(*m.value, &o.crashAnswer)) {
            o.error = "invalid value for --crash-report: '" + *m.value + "'";
            return o;
        }
    }
    return o;
}

std::string WindowedUsage()
{
    return "Usage: quorvex [OPTION]...\n"
           "Desktop client of the Quorvex stock-tracking service for the Shanghai and Shenzhen\n"
           "A-share markets. Without options it shows the login dialog.\n"
           "\n"
           "      --headless  run without windows (see 'quorvex --headless --help')\n"
           "      --crash-report=ask|yes|no\n"
           "                  after a crash, ask whether to send the diagnostic file (default),\n"
           "                  or send it, or not; with no display the answer is no\n"
           "  -h, --help      display this help and exit\n"
           "      --version   output version information and exit\n"
           "\n"
           "Environment:\n"
           "  QUORVEX_PROGRAM_DIR  folder holding Settings.xml, zbinfo.dat and Data/ (default: the\n"
           "                       folder of this program when it is writable, else\n"
           "                       $XDG_DATA_HOME/Quorvex, filled from the installed defaults)\n"
           "  QUORVEX_DEBUG=1      write diagnostic lines to standard error\n"
           "\n"
           "Exit status: 2 for wrong options.\n";
}

std::string VersionText()
{
    const VersionInfo v = OwnVersionInfo();
    // qVersion() gives the Qt library loaded at run time, which can differ from the one compiled
    // against.
    return "quorvex (Quorvex) " + v.FileVersionDotted() + "\n" +
           "FileVersion: " + v.fileVersion + "\n" +
           "ProductVersion: " + v.productVersion + "\n" +
           "PrivateBuild: " + v.privateBuild + "\n" +
           "Qt: " + qVersion() + "\n";
}

std::string TryHelpLine(bool headless)
{
    return headless ? "Try 'quorvex --headless --help' for more information.\n"
                    : "Try 'quorvex --help' for more information.\n";
}

void RemoveStaleWriteTemporaries()
{
    const timespec start = ProcessStartTime();
    for (const std::string& file : {ProgramFile("Settings.xml"), BoundProgramsFilePath(), UserStore().FilePath(),
                                    WatchStore().FilePath(), AutostartFile(), ProgramFile("Download/Update.sh")})
        RemoveStaleTemporaries(file, start);
}

bool ReadyProgramFolder()
{
    std::string error;
    if (PrepareProgramFolder(ChooseProgramFolder(), &error)) {
        // Runs only once the folder is prepared, since several of the file paths are built with
        // ProgramFile.
        RemoveStaleWriteTemporaries();
        return true;
    }
    std::fprintf(stderr, "quorvex: %s\n", error.c_str());
    return false;
}
