#include <cstdio>
#include <string>
#include <vector>

#include "app/client_app.h"
#include "app/command_line.h"
#include "app/headless_client.h"
#include "platform/allocator_tuning.h"

int main(int argc, char** argv)
{
    KeepHeapForQuoteBlocks();
    const std::vector<std::string> args(argv + 1, argv + argc);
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
