// The headless client as the soak and hostile-push tests run it: `quorvex --headless` with the
// same options, plus one the program does not have, --reconnect-ms N, which shortens the
// session control's reconnection period so that many restarts fit into a test.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/headless_client.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    int reconnectMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reconnect-ms" && i + 1 < argc)
            reconnectMs = std::atoi(argv[++i]);
        else
            args.push_back(a);
    }
    HeadlessOptions options = ParseHeadlessOptions(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "headless test client: %s\n", options.error.c_str());
        return 2;
    }
    if (reconnectMs > 0)
        options.timings.reconnectMs = reconnectMs;
    QCoreApplication app(argc, argv);
    return RunHeadless(options);
}
