// The crash handler and its reporter end to end: the headless client logs in to the
// development service and crashes as the test-only trigger asks; its reporter writes
// Quorvex.dmp and Quorvex.txt into the client's working folder and uploads the dump to a real
// FTP server (python3-pyftpdlib); gdb reads the dump back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
           const std::string& cwd, const std::string& logFile)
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

// The FTP server the dumps go to.
class FtpDumpServer {
public:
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
        m_process.start(python, {QString(QUORVEX_SOURCE_DIR) + "/tests/support/dump_ftp_server.py",
                                    QString::fromStdString(m_root.path()), QString::fromStdString(kFtpUser),
                                    QString::fromStdString(kFtpPassword)});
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
    }

    std::string RunFolder() const { return m_work.File("run"); }

    CrashResult Crash(const std::string& trigger, const std::vector<std::string>& extraArgs = {"--crash-report", "yes"},
                      const std::vector<std::string>& extraEnv = {}, std::string cwd = {})
    {
        if (cwd.empty())
            cwd = RunFolder();
        std::vector<std::string> argv = {BuildFile("quorvex"), "--headless", "--user", kUser, "--password-file",
                                         m_passwordFile};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        std::vector<std::string> env = {"QUORVEX_TEST_CRASH=" + trigger, "QUORVEX_PROGRAM_DIR=" + m_server->ProgramDir(),
                                        "XDG_CONFIG_HOME=" + m_work.File("config"), "QUORVEX_DEBUG=1"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const std::string log = m_work.File("client.log");
        CrashResult result;
        Spawned child;
        EXPECT_TRUE(Spawn(child, argv, env, cwd, log));
        EXPECT_TRUE(child.Wait(180)) << "the client did not end";
        result.output = ReadFile(log);
        if (child.finished && WIFSIGNALED(child.status))
            result.signal = WTERMSIG(child.status);
        result.dump = ReadFile(cwd + "/Quorvex.dmp");
        result.report = ReadFile(cwd + "/Quorvex.txt");
        return result;
    }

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

TEST_F(CrashReport, UnwritableWorkingFolderGivesThePathAndTheError)
{
    // Not the user's own folder (as root: one given to another user; else one without write
    // permission): the dump is refused there.
    const std::string folder = m_work.File("foreign");
    std::filesystem::create_directory(folder);
    int expectedError = EACCES;
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    else
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const CrashResult r = Crash("gui-null", {"--crash-report", "yes"}, {}, folder);
    EXPECT_EQ(r.signal, SIGSEGV) << r.output;
    const std::string message =
        "在'" + folder + "/Quorvex.dmp'创建 dump 文件失败,(错误号 " + std::to_string(expectedError) + ")";
    EXPECT_TRUE(Contains(r.output, message)) << r.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/Quorvex.dmp"));
    EXPECT_EQ(RemoteDump(), "");
    if (::geteuid() == 0)
        ::chown(folder.c_str(), 0, 0);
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
    DumpUploadResult ok = UploadDump(dir.File("Quorvex.dmp"), s, remote);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ReadFile(ftp.Local(remote)), bytes);
    EXPECT_FALSE(Contains(ok.address, kFtpPassword));

    s.password = "wrong";
    DumpUploadResult refused = UploadDump(dir.File("Quorvex.dmp"), s, remote);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());

    s.password = kFtpPassword;
    DumpUploadResult noFolder = UploadDump(dir.File("Quorvex.dmp"), s, "/Elsewhere/x.dmp");
    EXPECT_FALSE(noFolder.ok);

    DumpUploadResult missing = UploadDump(dir.File("none.dmp"), s, remote);
    EXPECT_FALSE(missing.ok);
}
