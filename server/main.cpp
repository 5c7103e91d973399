// quorvex-demo-server: the development quote service the client is run and tested against.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "demo_service.h"
#include "server_options.h"

using namespace qvdemo;

namespace {

// Read end, then write end; both are -1 until WatchSignals creates the pipe.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    char c = 1;
    // Only async-signal-safe work here: the event loop reads the pipe and quits.
    [[maybe_unused]] auto n = write(g_signalPipe[1], &c, 1);
}

// Turns signals into event-loop events: the handler writes a byte, the notifier sees the read end
// become readable and quits the application. The pipe has to exist before the handlers are
// installed, since OnSignal writes to it; if it cannot be created, the signals keep the action
// they had.
void WatchSignals(QCoreApplication& app)
{
    if (pipe(g_signalPipe) != 0)
        return;
    fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a peer that has gone then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

// A parent that starts the service with a pipe on standard input ends it by closing the
// pipe, or by dying.
void WatchStdin(QCoreApplication& app)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char buf[256];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // Input is read and discarded; end of file or an error stops the service. The notifier is
        // disabled first because a descriptor at end of file stays readable and would fire again.
        if (n <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
        }
    });
}

} // namespace

// Exits with 0 after help, 2 on bad options and 1 when the service cannot start; otherwise with
// the event loop's result.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    ServerOptions options;
    std::string message;
    bool help = false;
    if (!ParseServerOptions(args, options, message, help)) {
        std::fputs(message.c_str(), help ? stdout : stderr);
        if (!help)
            std::fputc('\n', stderr);
        return help ? 0 : 2;
    }

    QCoreApplication app(argc, argv);
    WatchSignals(app);
    if (options.exitOnStdinEof)
        WatchStdin(app);

    DemoService service(options);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "quorvex-demo-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("QUOTE_PORT=%u HTTP_PORT=%u CONTROL_PORT=%u\n", service.QuotePort(), service.HttpPort(),
                service.ControlPort());
    // Standard output is normally fully buffered when it is a pipe, so without the flush a parent
    // waiting for the port line would not see it yet.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "quorvex-demo-server: quote server 127.0.0.1:%u, web application http://127.0.0.1:%u/, "
                 "control 127.0.0.1:%u; %zu securities\n",
                 service.QuotePort(), service.HttpPort(), service.ControlPort(),
                 service.State().market->Securities().size());
    if (!options.writeSettingsDir.empty())
        std::fprintf(stderr, "quorvex-demo-server: Settings.xml and zbinfo.dat written to %s\n",
                     options.writeSettingsDir.c_str());
    return app.exec();
}
