// The crash handler and its reporter end to end: the headless client logs in to the
// development service and crashes as the test-only trigger asks; its reporter writes
// Quorvex.dmp and Quorvex.txt into the client's working folder and uploads the dump to a real
// FTP server (python3-pyftpdlib); gdb reads the dump back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>

#include "demo_server_fixture.h"
#include "diag/crash_trigger.h"
#include "diag/dump_upload.h"
#include "diag/upload_settings.h"
#include "platform/version_block.h"
#include "test_paths.h"

extern char** environ;

namespace {

const std::string kUser = "crashtest";
// Short on purpose: a short string lives inside its std::string object, wherever that is.
const std::string kPassword = "Pw7-kq2x";
const std::string kFtpUser = "dumps";
const std::string kFtpPassword = "ftp-Secret-91";

std::string BuildFile(const std::string& name)
{
    return std::string(QUORVEX_BINARY_DIR) + "/" + name;
}

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A child process with its output in a file; ends it if it outlives the test.
struct Spawned {
    pid_t pid = -1;
    int status = 0;
    bool finished = false;

    bool Wait(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                finished = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Spawned()
    {
        if (pid > 0 && !finished) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
};

// Starts `argv` in `cwd` with `env` added to this process's environment, standard output and
// error into `logFile`, no core file.
bool Spawn(Spawned& child, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, const std::string& logFile, int cwdFd = -1)
{
    std::vector<std::string> envStore = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = name == "DEBUGINFOD_URLS";
        for (const std::string& mine : env)
            overridden = overridden || mine.rfind(name + "=", 0) == 0;
        if (!overridden)
            envStore.push_back(entry);
    }
    std::vector<char*> envp, args;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    for (auto& a : argStore)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (cwdFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&fa, cwdFd);
    else
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The system's core file policy is what the crash ends with; here it makes no file.
    rlimit old {}, none {0, 0};
    ::getrlimit(RLIMIT_CORE, &old);
    ::setrlimit(RLIMIT_CORE, &none);
    const int rc = posix_spawn(&child.pid, args[0], &fa, nullptr, args.data(), envp.data());
    ::setrlimit(RLIMIT_CORE, &old);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
}

// The FTP server the dumps go to (or, given a script and its arguments, another one that
// prints its port the same way).
class FtpDumpServer {
public:
    FtpDumpServer() = default;
    FtpDumpServer(std::string script, QStringList args) : m_script(std::move(script)), m_args(std::move(args)) {}
    ~FtpDumpServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool Start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's own interpreter: its python3-pyftpdlib is installed for it, whatever else
        // is first on the path.
        const QString python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        QStringList args = m_args;
        if (m_script.empty())
            args = {QString::fromStdString(m_root.path()), QString::fromStdString(kFtpUser),
                    QString::fromStdString(kFtpPassword)};
        args.prepend(QString(QUORVEX_SOURCE_DIR) + "/tests/support/"
                     + QString::fromStdString(m_script.empty() ? "dump_ftp_server.py" : m_script));
        m_process.start(python, args);
        if (!m_process.waitForStarted(10000))
            return false;
        while (m_process.waitForReadyRead(15000) || m_process.canReadLine()) {
            const std::string line = m_process.readLine().toStdString();
            if (std::sscanf(line.c_str(), "FTP_PORT=%hu", &m_port) == 1)
                return true;
        }
        return false;
    }
    uint16_t Port() const { return m_port; }
    std::string Local(const std::string& remotePath) const { return m_root.path() + remotePath; }

private:
    std::string m_script;
    QStringList m_args;
    TempDir m_root;
    QProcess m_process;
    uint16_t m_port = 0;
};

struct CrashResult {
    int signal = 0;     // what ended the client (0: it exited)
    std::string output; // its and its reporter's standard output and error
    std::string dump;   // Quorvex.dmp's bytes ("" when missing)
    std::string report; // Quorvex.txt's
};

class CrashReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestCrashesBuiltIn())
            GTEST_SKIP() << "the crash trigger is not built in (QUORVEX_TEST_CRASHES)";
        if (!std::filesystem::exists(BuildFile("quorvex")) || !std::filesystem::exists(BuildFile("quorvex-crash-reporter")))
            GTEST_SKIP() << "the client is not built (QUORVEX_BUILD_UI)";
        ASSERT_TRUE(m_ftp.Start()) << "the FTP fixture did not start";
        m_server = std::make_unique<DemoServer>(std::vector<std::string>{
            "--user", kUser, "--password", kPassword, "--dump-port", std::to_string(m_ftp.Port()), "--dump-user",
            kFtpUser, "--dump-password", kFtpPassword});
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        m_passwordFile = m_work.File("password");
        WriteFile(m_passwordFile, kPassword + "\n");
        ::chmod(m_passwordFile.c_str(), 0600);
        std::filesystem::create_directory(m_work.File("config"));
        std::filesystem::create_directory(m_work.File("run"));
        ::chmod(m_work.File("run").c_str(), 0700);
    }

    std::string RunFolder() const { return m_work.File("run"); }

    CrashResult Crash(const std::string& trigger, const std::vector<std::string>& extraArgs = {"--crash-report", "yes"},
                      const std::vector<std::string>& extraEnv = {}, std::string cwd = {}, int cwdFd = -1)
    {
        if (cwd.empty())
            cwd = RunFolder();
        std::vector<std::string> argv = {BuildFile("quorvex"), "--headless", "--user", kUser, "--password-file",
                                         m_passwordFile};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        // Given values first: the first of two wins. The private crash folder stays in the test's.
        std::vector<std::string> env = extraEnv;
        for (std::string e : {"QUORVEX_TEST_CRASH=" + trigger, "QUORVEX_PROGRAM_DIR=" + m_server->ProgramDir(),
                              "XDG_CONFIG_HOME=" + m_work.File("config"), "XDG_STATE_HOME=" + m_work.File("state"),
                              std::string("QUORVEX_DEBUG=1")})
            env.push_back(e);
        const std::string log = m_work.File("client.log");
        CrashResult result;
        Spawned child;
        EXPECT_TRUE(Spawn(child, argv, env, cwd, log, cwdFd));
        if (m_whileRunning)
            m_whileRunning(child);
        EXPECT_TRUE(child.Wait(180)) << "the client did not end";
        result.output = ReadFile(log);
        if (child.finished && WIFSIGNALED(child.status))
            result.signal = WTERMSIG(child.status);
        if (cwdFd < 0) {
            result.dump = ReadFile(cwd + "/Quorvex.dmp");
            result.report = ReadFile(cwd + "/Quorvex.txt");
        }
        return result;
    }

    // Runs beside the crashing client, once it is started.
    std::function<void(Spawned&)> m_whileRunning;

    std::string RemoteDump() const
    {
        const VersionInfo v = OwnVersionInfo(); // the tests are built from the same version
        return ReadFile(m_ftp.Local(DumpRemotePath("Quorvex", v.fileVersion, v.privateBuild)));
    }

    std::vector<std::string> Tokens()
    {
        std::vector<std::string> tokens;
        for (const std::string& line : m_server->Control("tokens")) {
            if (line.rfind(kUser + "\t", 0) == 0)
                tokens.push_back(line.substr(kUser.size() + 1));
            else if (line.rfind("OK", 0) != 0)
                ADD_FAILURE() << line;
        }
        return tokens;
    }

    static std::string Gdb(const std::string& dumpPath)
    {
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DEBUGINFOD_URLS");
        gdb.setProcessEnvironment(env);
        gdb.start("gdb", {"-batch", "-nx", "-ex", "thread apply all bt", QString::fromStdString(BuildFile("quorvex")),
                          QString::fromStdString(dumpPath)});
        if (!gdb.waitForFinished(240000))
            gdb.kill();
        return gdb.readAll().toStdString();
    }

    FtpDumpServer m_ftp;
    std::unique_ptr<DemoServer> m_server;
    TempDir m_work;
    std::string m_passwordFile;
};

struct Trigger {
    const char* name;
    int signal;
    const char* function;     // the function that crashed, as stacks name it
    const char* crashedThread; // how the report names the crashed thread
};

void PrintTo(const Trigger& t, std::ostream* os)
{
    *os << t.name;
}

class CrashReportPerTrigger : public CrashReport, public ::testing::WithParamInterface<Trigger> {};

} // namespace

TEST_P(CrashReportPerTrigger, ReportsDumpsUploadsAndEndsWithTheSignal)
{
    const Trigger t = GetParam();
    const CrashResult r = Crash(t.name);
    EXPECT_EQ(r.signal, t.signal) << r.output;

    // The dump, owner-only, and gdb finds the crashing function in it.
    ASSERT_FALSE(r.dump.empty()) << r.output;
    struct stat st {};
    ASSERT_EQ(::stat((RunFolder() + "/Quorvex.dmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string gdb = Gdb(RunFolder() + "/Quorvex.dmp");
    EXPECT_TRUE(Contains(gdb, t.function)) << gdb;

    // The text report names it and the thread, and its first lines are in the log.
    EXPECT_TRUE(Contains(r.report, t.function)) << r.report;
    EXPECT_TRUE(Contains(r.report, std::string("\"") + t.crashedThread + "\" (crashed)")) << r.report;
    EXPECT_TRUE(Contains(r.output, "Quorvex " + OwnVersionInfo().FileVersionDotted() + " (build")) << r.output;

    // The upload's real result is logged, and the server has the very file.
    EXPECT_TRUE(Contains(r.output, ": done")) << r.output;
    EXPECT_EQ(RemoteDump(), r.dump);

    // The heap stays out: neither the password nor the session token is in either file.
    const std::vector<std::string> tokens = Tokens();
    ASSERT_FALSE(tokens.empty());
    for (const std::string& secret : {kPassword, Utf16(kPassword), tokens.back(), Utf16(tokens.back())}) {
        EXPECT_FALSE(Contains(r.dump, secret)) << "a secret is in the dump";
        EXPECT_FALSE(Contains(r.report, secret)) << "a secret is in the report";
    }
    EXPECT_FALSE(Contains(r.output, kFtpPassword));
}

INSTANTIATE_TEST_SUITE_P(Triggers, CrashReportPerTrigger,
                         ::testing::Values(Trigger{"gui-null", SIGSEGV, "CrashByNullWrite", "quorvex"},
                                           Trigger{"link-null", SIGSEGV, "CrashByNullWrite", "link"},
                                           Trigger{"abort", SIGABRT, "CrashByAbort", "quorvex"},
                                           Trigger{"exception", SIGABRT, "CrashByUncaughtException", "quorvex"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST_F(CrashReport, SecondCrashReplacesTheUploadedDump)
{
    const CrashResult first = Crash("abort");
    ASSERT_FALSE(first.dump.empty()) << first.output;
    ASSERT_EQ(RemoteDump(), first.dump);
    const CrashResult second = Crash("gui-null");
    ASSERT_FALSE(second.dump.empty()) << second.output;
    EXPECT_NE(second.dump, first.dump);
    EXPECT_EQ(RemoteDump(), second.dump);
}

TEST_F(CrashReport, SeveralThreadsCrashingAtOnceMakeOneReport)
{
    const CrashResult r = Crash("threads");
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    ASSERT_FALSE(r.dump.empty()) << r.output;
    size_t uploads = 0;
    for (size_t p = 0; (p = r.output.find("quorvex-crash-reporter: upload of", p)) != std::string::npos; ++p)
        ++uploads;
    EXPECT_EQ(uploads, 1u) << r.output;
    size_t crashed = 0;
    for (size_t p = 0; (p = r.report.find("(crashed)", p)) != std::string::npos; ++p)
        ++crashed;
    EXPECT_EQ(crashed, 1u) << r.report;
    EXPECT_TRUE(Contains(r.report, "CrashByNullWrite")) << r.report;
}

TEST_F(CrashReport, AnswerNoWritesNothing)
{
    // The headless client's own default: nobody to ask.
    const CrashResult r = Crash("gui-null", {});
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    EXPECT_FALSE(std::filesystem::exists(RunFolder() + "/Quorvex.dmp"));
    EXPECT_FALSE(std::filesystem::exists(RunFolder() + "/Quorvex.txt"));
    EXPECT_EQ(RemoteDump(), "");
}

TEST_F(CrashReport, MissingReporterSaysWhichFileAndEndsAsTheSignalWould)
{
    const std::string missing = m_work.File("no-such-reporter");
    const CrashResult r = Crash("abort", {"--crash-report", "yes"}, {"QUORVEX_TEST_CRASH_REPORTER=" + missing});
    EXPECT_EQ(r.signal, SIGABRT) << r.output;
    EXPECT_TRUE(Contains(r.output, missing + " 文件不存在")) << r.output;
    EXPECT_FALSE(Contains(r.output, "程序发生意外")) << "no question without a reporter";
    EXPECT_FALSE(std::filesystem::exists(RunFolder() + "/Quorvex.dmp"));
}

TEST_F(CrashReport, UnwritableFolderGivesThePathAndTheError)
{
    // The working folder is shared, so the dump goes to the private folder, which cannot be
    // made: its parent is a file.
    const std::string folder = m_work.File("shared");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string notAFolder = m_work.File("state-file");
    WriteFile(notAFolder, "");
    const CrashResult r = Crash("gui-null", {"--crash-report", "yes"}, {"XDG_STATE_HOME=" + notAFolder}, folder);
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    const std::string message =
        "在'" + notAFolder + "/Quorvex/crash/Quorvex.dmp'创建 dump 文件失败,(错误号 " + std::to_string(ENOTDIR) + ")";
    EXPECT_TRUE(Contains(r.output, message)) << r.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/Quorvex.dmp"));
    EXPECT_EQ(RemoteDump(), "");
}

namespace {

// Opens a file for the upload, as the reporter holds its dump.
struct OpenFile {
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stand-in reporter: a shell script that notes its start (its pid in `reporter-started` of
// its working folder, the client's) and then does what `body` says. "$fd" is the crashed
// client's socket.
std::string WriteReporterScript(const std::string& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n"
                    "fd=\n"
                    "while [ $# -gt 0 ]; do [ \"$1\" = --ready-fd ] && fd=$2; shift; done\n"
                    "echo $$ > reporter-started.tmp && mv reporter-started.tmp reporter-started\n"
                        + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Reads the ready byte, answers that the work has begun, and then does nothing (the socket's
// number may have two digits, which sh cannot redirect).
#define QV_BEGIN_THEN_HANG \
    "exec /usr/bin/python3 -c 'import os, sys, time; fd = int(sys.argv[1]); os.read(fd, 1); os.write(fd, b\"B\"); " \
    "time.sleep(600)' \"$fd\""

} // namespace

TEST_F(CrashReport, EndsWithItsSignalInBoundedTimeWhateverTheReporterDoes)
{
    struct Case {
        const char* name;
        const char* script;       // nullptr: no reporter at all
        const char* times;        // QUORVEX_TEST_CRASH_TIMES: begin, question, after
        int endSignal;            // sent to the client once the reporter has started (0: none)
        double minSeconds, maxSeconds; // from the reporter's start to the client's end
        const char* logged;
    } cases[] = {
        // Begins nothing: ended after the begin bound (1 s).
        {"never begins", "exec sleep 600", "1,2,2", 0, 0.7, 3.5, "did not begin in time"},
        // Begins, then nothing (a question nobody answers, a stuck upload): ended at the cap
        // of question plus after-question time (4 s).
        {"begins, never ends", QV_BEGIN_THEN_HANG, "1,2,2", 0, 3.0, 6.5, "took too long"},
        {"exits at once", "exit 0", "1,2,2", 0, 0.0, 2.5, nullptr},
        {"never starts", "exit 127", "1,2,2", 0, 0.0, 2.5, "文件不存在"},
        // Asked to end while it waits: the reporter and the client end at once.
        {"SIGTERM while waiting", QV_BEGIN_THEN_HANG, "30,30,30", SIGTERM, 0.0, 2.5, "asked to end"},
        {"SIGHUP while waiting", "exec sleep 600", "30,30,30", SIGHUP, 0.0, 2.5, "asked to end"},
        {"SIGINT while waiting", "exec sleep 600", "30,30,30", SIGINT, 0.0, 2.5, "asked to end"},
        {"missing", nullptr, "1,2,2", 0, 0.0, 0.0, "文件不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = RunFolder() + "/reporter-started";
        std::filesystem::remove(marker);
        const std::string reporter = c.script ? WriteReporterScript(m_work.File("reporter.sh"), c.script)
                                              : m_work.File("no-such-reporter");
        std::chrono::steady_clock::time_point started;
        pid_t reporterPid = 0;
        m_whileRunning = [&](Spawned& child) {
            if (!c.script)
                return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline
                   && ::waitpid(child.pid, &child.status, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            started = std::chrono::steady_clock::now();
            reporterPid = std::atoi(ReadFile(marker).c_str());
            if (c.endSignal != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                started = std::chrono::steady_clock::now();
                ::kill(child.pid, c.endSignal);
            }
        };
        const CrashResult r = Crash("abort", {"--crash-report", "yes"},
                                    {"QUORVEX_TEST_CRASH_REPORTER=" + reporter, std::string("QUORVEX_TEST_CRASH_TIMES=") + c.times});
        m_whileRunning = nullptr;
        EXPECT_EQ(r.signal, SIGABRT) << r.output;
        if (c.logged) {
            EXPECT_TRUE(Contains(r.output, c.logged)) << r.output;
        }
        if (!c.script)
            continue;
        const double took = SecondsSince(started);
        std::printf("%s: the client ended %.2f s after its reporter started\n", c.name, took);
        ASSERT_TRUE(std::filesystem::exists(marker)) << r.output;
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        // The reporter went with the client (reaped by it, or by init soon after).
        for (int i = 0; i < 100 && reporterPid > 0 && ::kill(reporterPid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(::kill(reporterPid, 0), 0) << "the reporter outlived the client";
    }
}

TEST_F(CrashReport, StackWalkAsksNoDebuginfodServer)
{
    // A server in DEBUGINFOD_URLS that counts the connections it gets.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                continue;
            ++connections;
            static const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] ssize_t n = ::write(c, kNotFound, sizeof kNotFound - 1);
            ::close(c);
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const CrashResult r = Crash("gui-null", {"--crash-report", "yes"}, {"DEBUGINFOD_URLS=" + url});
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    EXPECT_TRUE(Contains(r.report, "CrashByNullWrite")) << r.report;
    EXPECT_EQ(connections.load(), 0) << "the crash path asked " << url;
    EXPECT_EQ(RemoteDump(), r.dump);
}

TEST_F(CrashReport, SharedFolderSendsTheDumpToThePrivateFolderAndASwapChangesNothing)
{
    // The client runs in a folder anyone may write to; another user there could put a link in
    // the dump's place between the write and the upload.
    const std::string shared = m_work.File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string state = m_work.File("state");
    const std::string privateFolder = state + "/Quorvex/crash";
    const std::string secret = m_work.File("id_secret");
    WriteFile(secret, "-----BEGIN PRIVATE KEY----- not for upload");

    // The swap, as fast as it can be: the written dump is kept aside (a hard link) and its
    // name made a link to the secret.
    const std::string dump = privateFolder + "/Quorvex.dmp";
    bool swapped = false;
    m_whileRunning = [&](Spawned& child) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        struct stat st {};
        while (std::chrono::steady_clock::now() < deadline && ::waitpid(child.pid, &child.status, WNOHANG) == 0) {
            if (::lstat(dump.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::link(dump.c_str(), (dump + ".written").c_str());
                ::symlink(secret.c_str(), (dump + ".swap").c_str());
                swapped = ::rename((dump + ".swap").c_str(), dump.c_str()) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    const CrashResult r = Crash("gui-null", {"--crash-report", "yes"}, {"XDG_STATE_HOME=" + state}, shared);
    m_whileRunning = nullptr;
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    EXPECT_FALSE(std::filesystem::exists(shared + "/Quorvex.dmp"));
    EXPECT_TRUE(Contains(r.output, "the dump goes to " + privateFolder)) << r.output;
    struct stat st {};
    ASSERT_EQ(::stat(privateFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(swapped) << r.output;
    const std::string written = ReadFile(dump + ".written");
    ASSERT_EQ(written.rfind("\x7f" "ELF", 0), 0u);
    EXPECT_EQ(RemoteDump(), written) << "the upload is the dump that was written";
    EXPECT_TRUE(Contains(ReadFile(privateFolder + "/Quorvex.txt"), "CrashByNullWrite"));
}

TEST_F(CrashReport, WorkingFolderDeeperThanPathMax)
{
    DeepFolder deep(RunFolder());
    ASSERT_TRUE(deep.Made());
    const CrashResult r = Crash("gui-null", {"--crash-report", "yes"}, {}, RunFolder(), deep.Fd());
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    const std::string dumpBytes = deep.Read("Quorvex.dmp");
    ASSERT_FALSE(dumpBytes.empty()) << r.output;
    EXPECT_TRUE(Contains(deep.Read("Quorvex.txt"), "CrashByNullWrite")) << r.output;
    EXPECT_EQ(RemoteDump(), dumpBytes);
}

TEST_F(CrashReport, ControlCharactersInTheSettingsSendNothing)
{
    const std::string victim = "/Quorvex/victim";
    WriteFile(m_ftp.Local(victim), "keep me");
    const std::string settings = m_server->ProgramDir() + "/" + DumpUploadSettings::kFileName;
    WriteFile(settings, "<DumpUpload><Host>127.0.0.1</Host><Port>" + std::to_string(m_ftp.Port())
                            + "</Port><User>" + kFtpUser + "&#13;&#10;DELE " + victim + "</User><Password>"
                            + kFtpPassword + "</Password></DumpUpload>");
    const CrashResult r = Crash("abort");
    EXPECT_EQ(r.signal, SIGABRT) << r.output;
    EXPECT_FALSE(r.dump.empty()) << "the dump is still written";
    EXPECT_TRUE(Contains(r.output, "control character; no upload")) << r.output;
    EXPECT_EQ(ReadFile(m_ftp.Local(victim)), "keep me");
    EXPECT_EQ(RemoteDump(), "");
}

TEST_F(CrashReport, SlowDumpServerMeetsTheDeadline)
{
    // Each answer after 100 s: only the deadline ends the upload. The crash path's bounds are
    // shortened (cap 10 s), which bounds the upload as well.
    FtpDumpServer slow("slow_ftp_server.py", {"100"});
    ASSERT_TRUE(slow.Start());
    const std::string settings = m_server->ProgramDir() + "/" + DumpUploadSettings::kFileName;
    WriteDumpUploadSettings(settings, DumpUploadSettings{"127.0.0.1", slow.Port(), kFtpUser, kFtpPassword});
    const std::string marker = RunFolder() + "/Quorvex.dmp";
    std::chrono::steady_clock::time_point written;
    m_whileRunning = [&](Spawned& child) {
        while (!std::filesystem::exists(marker) && ::waitpid(child.pid, &child.status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        written = std::chrono::steady_clock::now();
    };
    const CrashResult r = Crash("abort", {"--crash-report", "yes"}, {"QUORVEX_TEST_CRASH_TIMES=5,2,8"});
    m_whileRunning = nullptr;
    EXPECT_EQ(r.signal, SIGABRT) << r.output;
    EXPECT_LT(SecondsSince(written), 10.0);
    EXPECT_TRUE(Contains(r.output, "not done within the upload's deadline of")) << r.output;
    EXPECT_FALSE(Contains(r.output, "inet_ntop")) << r.output;

    // The upload alone, with its own bound.
    TempDir dir;
    WriteFile(dir.File("Quorvex.dmp"), std::string(100000, 'd'));
    OpenFile file(dir.File("Quorvex.dmp"));
    const auto start = std::chrono::steady_clock::now();
    const DumpUploadResult u = UploadDump(file.fd, "Quorvex.dmp",
                                          DumpUploadSettings{"127.0.0.1", slow.Port(), kFtpUser, kFtpPassword},
                                          "/Quorvex/DumpFile/x.dmp", 2000);
    EXPECT_FALSE(u.ok);
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_TRUE(Contains(u.error, "deadline of 2 s")) << u.error;
    EXPECT_TRUE(Contains(u.error, "timed out")) << u.error;
}

TEST(DumpUploadFtp, ReturnsTheRealResult)
{
    FtpDumpServer ftp;
    ASSERT_TRUE(ftp.Start());
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(i * 131 % 256); // binary: CR, LF and NUL bytes must pass unchanged
    WriteFile(dir.File("Quorvex.dmp"), bytes);
    const std::string remote = DumpRemotePath("Quorvex", "4, 0, 0, 0", "0");

    DumpUploadSettings s{"127.0.0.1", ftp.Port(), kFtpUser, kFtpPassword};
    OpenFile file(dir.File("Quorvex.dmp"));
    DumpUploadResult ok = UploadDump(file.fd, "Quorvex.dmp", s, remote);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ReadFile(ftp.Local(remote)), bytes);
    EXPECT_FALSE(Contains(ok.address, kFtpPassword));

    s.password = "wrong";
    DumpUploadResult refused = UploadDump(file.fd, "Quorvex.dmp", s, remote);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());

    s.password = kFtpPassword;
    DumpUploadResult noFolder = UploadDump(file.fd, "Quorvex.dmp", s, "/Elsewhere/x.dmp");
    EXPECT_FALSE(noFolder.ok);

    // Uploaded again, the file is read from its start once more.
    DumpUploadResult again = UploadDump(file.fd, "Quorvex.dmp", s, remote);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(ReadFile(ftp.Local(remote)), bytes);

    DumpUploadResult missing = UploadDump(-1, "none.dmp", s, remote);
    EXPECT_FALSE(missing.ok);
}
