#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "app/client_app.h"
#include "app/command_line.h"
#include "app/headless_client.h"
#include "diag/mini_dumper.h"
#include "diag/reporter/reporter_dialog.h"
#include "platform/allocator_tuning.h"

namespace {

// quorvex --crash-message CAPTION TEXT SECONDS: the crash handler of a windowed client whose
// reporter cannot start shows its message through this, being unable to itself.
int ShowCrashMessage(int argc, char** argv, const std::vector<std::string>& args)
{
    if (args.size() != 4 || !PrepareDisplay())
        return 1;
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return 1;
    const int seconds = std::atoi(args[3].c_str());
    DialogReporterUi().ShowMessage(args[2], args[1], seconds > 0 ? seconds * 1000 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    KeepHeapForQuoteBlocks();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == CMiniDumper::kMessageOption)
        return ShowCrashMessage(argc, argv, args);
    // The headless client parses its own options: they may hold a password, which it keeps
    // off the stacks a crash dump would hold.
    if (WantsHeadless(args))
        return RunHeadlessClient(argc, argv);
    const WindowedOptions options = ParseWindowedOptions(args);
    if (options.showHelp) {
        std::printf("%s", WindowedUsage().c_str());
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s", VersionText().c_str());
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "quorvex: %s\n%s", options.error.c_str(), TryHelpLine(false).c_str());
        return 2;
    }
    if (!ReadyProgramFolder())
        return 1;
    return RunWindowedClient(argc, argv, options.crashAnswer);
}
