#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "app/client_app.h"
#include "app/headless_client.h"
#include "platform/allocator_tuning.h"
#include "platform/version_block.h"
#include "ui/ui_version.h"

namespace {

void PrintHelp()
{
    std::printf(
        "Usage: quorvex [OPTION]\n"
        "Desktop client of the Quorvex stock-tracking service.\n"
        "\n"
        "  --help      show this help and exit\n"
        "  --version   show the version and exit\n"
        "  --headless  run without windows (see quorvex --headless --help)\n"
        "  --crash-report ask|yes|no\n"
        "              after a crash, ask whether to send the diagnostic file (default),\n"
        "              or send it, or not; with no display the answer is no\n"
        "\n"
        "Environment:\n"
        "  QUORVEX_PROGRAM_DIR  folder holding Settings.xml, zbinfo.dat and Data/\n"
        "                       (default: the folder of this program)\n"
        "  QUORVEX_DEBUG=1      write diagnostic lines to standard error\n");
}

} // namespace

int main(int argc, char** argv)
{
    KeepHeapForQuoteBlocks();
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--headless")
            return RunHeadlessClient(argc, argv);
    }
    CrashAnswer crashAnswer = CrashAnswer::Ask;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--crash-report" && i + 1 < argc && ParseCrashAnswer(argv[i + 1], &crashAnswer)) {
            ++i;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        }
        if (arg == "--version") {
            VersionInfo v = OwnVersionInfo();
            std::printf("Quorvex %s (build %d, Qt %s)\n", v.FileVersionDotted().c_str(),
                        BuildNumberOf(v), UiToolkitVersion());
            return 0;
        }
        std::fprintf(stderr, "quorvex: unknown option '%s'\nTry 'quorvex --help'.\n", argv[i]);
        return 2;
    }
    return RunWindowedClient(argc, argv, crashAnswer);
}
