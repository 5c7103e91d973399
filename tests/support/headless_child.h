#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>

#include "demo_server_fixture.h"
#include "test_paths.h"

// The headless client (quorvex-headless-test) as a child process logged in to a DemoServer
// with the account "soak" (password "pw"). Its standard output and error go to files, so a
// busy child never waits for the test to read a pipe; the test polls the lines it printed.
class HeadlessChild {
public:
    struct Line {
        std::string text;
        std::chrono::steady_clock::time_point seen; // when the test first read it
    };
    struct ProcStats {
        int fds = -1;
        int threads = -1;
        long rssKb = -1;
    };

    // `extraArgs` go after the login options, e.g. {"--top", "3", "--reconnect-ms", "2000"}.
    // With `debug` its diagnostic lines (QUORVEX_DEBUG=1) go to its standard error file.
    HeadlessChild(const DemoServer& server, std::vector<std::string> extraArgs, bool debug);
    ~HeadlessChild();

    bool Start(std::string* error);
    // Ends it with SIGTERM as a user's Ctrl+C would; its exit code, -1 when it had to be killed.
    int Stop(int timeoutMs = 15000);
    // Waits for it to end by itself: its exit code, or -1 (killed by a signal, or still
    // running when the time is up).
    int WaitForExit(int timeoutMs);
    bool Running() const;
    qint64 Pid() const;

    // Reads what it printed since the last call; all lines so far.
    const std::vector<Line>& Poll();
    // Waits for a line from index `from` on that satisfies `match`; its index.
    std::optional<size_t> WaitFor(size_t from, const std::function<bool(const std::string&)>& match,
                                  int timeoutMs);
    // The lines read so far from index `from` on, one per line: for a failure's message.
    std::string LinesFrom(size_t from) const;
    // Its standard error so far.
    std::string Errors() const;

    ProcStats Stats() const;
    // Its XDG_CONFIG_HOME (the per-user store is under Talvenor/Quorvex there).
    std::string ConfigHome() const { return m_dir.File("config"); }

    static const char* User() { return "soak"; }
    static const char* Password() { return "pw"; }

private:
    // The exit code of the ended process, -1 when a signal ended it.
    int ExitCode() const;

    const DemoServer& m_server;
    std::vector<std::string> m_args;
    bool m_debug;
    TempDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::vector<Line> m_lines;
    std::string m_partial;
    size_t m_readOffset = 0;
};
