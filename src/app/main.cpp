#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/client_app.h"
#include "app/command_line.h"
#include "app/headless_client.h"
#include "platform/allocator_tuning.h"
#include "platform/program_folder.h"

namespace {

// A system-wide install keeps the user's files in their data folder; it is made ready before
// either client reads a setting. False (with the reason printed) when it cannot be.
bool ReadyProgramFolder()
{
    std::string error;
    if (PrepareProgramFolder(ChooseProgramFolder(), &error))
        return true;
    std::fprintf(stderr, "quorvex: %s\n", error.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    KeepHeapForQuoteBlocks();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (WantsHeadless(args)) {
        HeadlessOptions options = ParseHeadlessOptions(args);
        if (options.showHelp) {
            std::printf("%s", HeadlessUsage().c_str());
            return 0;
        }
        if (options.showVersion) {
            std::printf("%s", VersionText().c_str());
            return 0;
        }
        if (!options.error.empty()) {
            std::fprintf(stderr, "quorvex: %s\n%s", options.error.c_str(), TryHelpLine(true).c_str());
            return 2;
        }
        if (!ReadyProgramFolder())
            return 1;
        QCoreApplication app(argc, argv);
        return RunHeadless(options);
    }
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
    return RunWindowedClient(argc, argv);
}
