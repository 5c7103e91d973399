#include <cstdio>
#include <cstring>
#include <string_view>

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
        "\n"
        "Environment:\n"
        "  QUORVEX_PROGRAM_DIR  folder holding Settings.xml, zbinfo.dat and Data/\n"
        "                       (default: the folder of this program)\n"
        "  QUORVEX_DEBUG=1      write diagnostic lines to standard error\n");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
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
    std::fprintf(stderr, "quorvex: the windowed client is not built yet; see --help.\n");
    return 1;
}
