#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_paths.h"

#include <QtGlobal>

class QProcess;

// The development quote service as a child process, for integration tests: it listens on
// ephemeral loopback ports and writes Settings.xml and zbinfo.dat into a fresh temporary
// program folder (point QUORVEX_PROGRAM_DIR at ProgramDir() to run client code against it).
// The child ends when the object goes away, and on its own if the test process dies (its
// standard input closes).
//
//     DemoServer server({"--user", "alice", "--password", "pw"});
//     ASSERT_TRUE(server.Start()) << server.Error();
//     ScopedEnv dir("QUORVEX_PROGRAM_DIR", server.ProgramDir());
//     EXPECT_TRUE(server.ControlOk("kick alice 维护"));
class DemoServer {
public:
    // Extra command-line options; by default the market ticks every 100 ms and starts a few
    // ticks into the day, so tests see pushes quickly.
    explicit DemoServer(std::vector<std::string> extraArgs = {});
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Starts the child and waits for its ports; false with Error() set on failure.
    bool Start(int timeoutMs = 30000);
    // Ends the child (standard input closed, then SIGTERM, then SIGKILL); its exit code,
    // or -1 when it had to be killed or did not run.
    int Stop(int timeoutMs = 10000);
    // Kills the child with SIGKILL, as a crash or a power cut would end the service.
    void Kill();
    // After Kill: starts the service again on the same ports (the clients' Settings.xml names
    // them), with `extraArgs` added to the first start's options.
    bool Restart(std::vector<std::string> extraArgs = {}, int timeoutMs = 30000);
    qint64 Pid() const;
    bool Running() const;

    uint16_t QuotePort() const { return m_quotePort; }
    uint16_t HttpPort() const { return m_httpPort; }
    uint16_t ControlPort() const { return m_controlPort; }
    const std::string& ProgramDir() const { return m_dir.path(); }
    std::string Domain() const; // "http://127.0.0.1:PORT/"
    // Why Start failed. The child's own messages go to the test's standard error.
    const std::string& Error() const { return m_error; }

    // One control command; the answer lines, the last starting with "OK" or "ERR" (a single
    // "ERR ..." line when the interface could not be reached).
    std::vector<std::string> Control(const std::string& command, int timeoutMs = 10000);
    bool ControlOk(const std::string& command);

    static std::string ExecutablePath();

private:
    bool Launch(const std::vector<std::string>& args, int timeoutMs);

    std::vector<std::string> m_args;
    TempDir m_dir;
    std::unique_ptr<QProcess> m_process;
    uint16_t m_quotePort = 0;
    uint16_t m_httpPort = 0;
    uint16_t m_controlPort = 0;
    std::string m_error;
};
