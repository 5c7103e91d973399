#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_paths.h"
#include "update/installer_script.h"

namespace {

namespace fs = std::filesystem;

// A program folder whose own name is as awkward as a user's folder can be.
const std::string kFolderName = "Quorvex It's \"my\" $HOME `x` 程序 (2)";

InstallerScriptInput Input(const std::string& root, pid_t pid, std::vector<std::string> names)
{
    InstallerScriptInput in;
    in.waitPid = pid;
    in.moduleDir = root + "/" + kFolderName + "/";
    in.modulePath = in.moduleDir + "quorvex";
    in.downloadDir = in.moduleDir + "Download/";
    in.names = std::move(names);
    return in;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

pid_t StartSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A pid of a process that has ended and been reaped.
pid_t EndedPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(InstallerScript, QuotesEveryPathAndKeepsTheOrder)
{
    const std::vector<std::string> names = {"b.so", "a file? no: 数据 (1) ~!.bin", "#x;y*"};
    const InstallerScriptInput in = Input("/opt/q", 4321, names);
    const std::string s = BuildInstallerScript(in);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.find('\r'), std::string::npos);
    EXPECT_EQ(s.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_NE(s.find("\npid=4321\n"), std::string::npos);
    EXPECT_EQ(ShellQuote("It's"), "'It'\\''s'");
    // Each file is staged, then renamed, in list order; every path is one quoted word.
    size_t last = 0;
    for (const std::string& n : names) {
        const size_t at = s.find("stage " + ShellQuote(in.downloadDir + n) + " " + ShellQuote(in.moduleDir + n) + " ");
        ASSERT_NE(at, std::string::npos) << n;
        EXPECT_GT(at, last);
        last = at;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // The old file is set aside, then the staged one takes its place.
        const std::string target = ShellQuote(in.moduleDir + names[i]);
        const size_t aside = s.find("mv -f -T -- " + target + " " + ShellQuote(in.moduleDir + ".quorvex-backup." + std::to_string(i)) + " || fail ");
        const size_t at = s.find("mv -f -T -- " + ShellQuote(in.moduleDir + ".quorvex-update." + std::to_string(i)) + " " + target + " || fail ");
        ASSERT_NE(aside, std::string::npos) << names[i];
        ASSERT_NE(at, std::string::npos) << names[i];
        EXPECT_GT(aside, last) << "renamed only after every file is staged";
        EXPECT_GT(at, aside);
        last = at;
    }
    EXPECT_NE(s.find("\ndir=" + ShellQuote(in.moduleDir) + "\nprog=" + ShellQuote(in.modulePath) + "\n"), std::string::npos);
    // The old files go only once every new one is in place; then the program starts.
    const size_t dropBackups = s.find("\nrm -f -- " + ShellQuote(in.moduleDir + ".quorvex-backup.0"));
    EXPECT_GT(dropBackups, last);
    const size_t start = s.find("\nstart\n", dropBackups);
    ASSERT_NE(start, std::string::npos);
    // The removal names the absolute download folder and nothing else.
    EXPECT_NE(s.find("\ndl=" + ShellQuote("/opt/q/" + kFolderName + "/Download") + "\n"), std::string::npos);
    EXPECT_GT(s.find("\nrm -rf -- \"$dl\"\n"), start);
    EXPECT_EQ(s.find("rm -rf", s.find("rm -rf") + 1), std::string::npos);
    // The shell reads it as a script.
    TempDir dir;
    WriteFile(dir.File("Update.sh"), s);
    EXPECT_EQ(std::system(("sh -n " + ShellQuote(dir.File("Update.sh"))).c_str()), 0);
}

TEST(InstallerScript, RefusesWhatItCouldNotPlace)
{
    struct Case {
        const char* what;
        InstallerScriptInput in;
    };
    std::vector<Case> cases;
    cases.push_back({"relative program folder", Input("opt", 1, {"a"})});
    cases.push_back({"no process", Input("/opt", 0, {"a"})});
    cases.push_back({"path in a name", Input("/opt", 1, {"a/b"})});
    cases.push_back({"quote in a name", Input("/opt", 1, {"it's"})});
    cases.push_back({"the script's own name", Input("/opt", 1, {"Update.sh"})});
    cases.push_back({"the script's log", Input("/opt", 1, {"Update.log"})});
    cases.push_back({"a staging name", Input("/opt", 1, {".quorvex-update.0"})});
    cases.push_back({"a set-aside name", Input("/opt", 1, {".quorvex-backup.0"})});
    cases.push_back({"the failure record", Input("/opt", 1, {"Update.failed"})});
    cases.push_back({"option-like name", Input("/opt", 1, {"-rf"})});
    InstallerScriptInput same = Input("/opt", 1, {"a"});
    same.downloadDir = same.moduleDir;
    cases.push_back({"download folder is the program folder", same});
    for (const Case& c : cases)
        EXPECT_EQ(BuildInstallerScript(c.in), "") << c.what;
}

// The script really run: it waits for the process, replaces the files (the program keeps its
// executable bit), starts the program from its folder and removes the download folder.
class InstallerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_in = Input(m_root.path(), 0, {"quorvex", "data file (1) #;*?!~ 行情.bin"});
        fs::create_directories(m_in.downloadDir);
        // The old program records that it was started; the new one also where it ran.
        WriteFile(m_in.modulePath, "#!/bin/sh\necho old > started\n");
        ::chmod(m_in.modulePath.c_str(), 0755);
        WriteFile(m_in.moduleDir + m_in.names[1], "old data");
        WriteFile(m_in.downloadDir + m_in.names[0], "#!/bin/sh\npwd > started\n");
        ::chmod((m_in.downloadDir + m_in.names[0]).c_str(), 0644); // as downloaded
        WriteFile(m_in.downloadDir + m_in.names[1], "new data");
    }

    std::string Run(pid_t pid)
    {
        m_in.waitPid = pid;
        const std::string script = m_in.downloadDir + "Update.sh";
        WriteFile(script, BuildInstallerScript(m_in));
        EXPECT_TRUE(StartInstallerScript(script, m_in.downloadDir));
        return script;
    }

    TempDir m_root;
    InstallerScriptInput m_in;
};

TEST_F(InstallerRun, WaitsThenInstallsRestartsAndCleansUp)
{
    const pid_t program = StartSleeper();
    ASSERT_GT(program, 0);
    Run(program);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(ReadFile(m_in.moduleDir + m_in.names[1]), "old data") << "copied before the program ended";
    EXPECT_TRUE(fs::exists(m_in.downloadDir));

    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    const std::string started = m_in.moduleDir + "started";
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(m_in.downloadDir) && ReadFile(started).size() > 1; }, 10000))
        << ReadFile(m_in.downloadDir + "Update.log");
    EXPECT_EQ(ReadFile(m_in.moduleDir + m_in.names[1]), "new data");
    EXPECT_EQ(ReadFile(started), m_in.moduleDir.substr(0, m_in.moduleDir.size() - 1) + "\n");
    EXPECT_EQ(ModeOf(m_in.modulePath), 0755u);
    for (const auto& e : fs::directory_iterator(m_in.moduleDir))
        EXPECT_EQ(e.path().filename().string().rfind(".quorvex-update.", 0), std::string::npos) << e.path();
}

// Any failure goes back: the old files return whole, the old program starts again, and the
// reason is left for the next start. Staging refused (a read-only file), or a rename refused
// after the program itself was already replaced (a folder where the data file is set aside).
TEST_F(InstallerRun, AFailureAtAnyStepPutsTheOldFilesBackAndRestartsThem)
{
    const std::string data = m_in.moduleDir + m_in.names[1];
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"staging", [&] { ::chmod(data.c_str(), 0444); }, "cannot stage data file"},
        {"rename", [&] { fs::create_directories(m_in.moduleDir + ".quorvex-backup.1/in the way"); },
         "cannot set aside data file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::error_code ec;
        fs::remove(m_in.moduleDir + "started", ec);
        fs::remove(m_in.downloadDir + "Update.log", ec);
        m_in.version = "4.0.0.9";
        m_in.serial = 77;
        c.spoil();
        Run(EndedPid());
        const std::string log = m_in.downloadDir + "Update.log";
        const std::string started = m_in.moduleDir + "started";
        ASSERT_TRUE(WaitFor([&] { return ReadFile(started) == "old\n"; }, 10000)) << ReadFile(log);
        EXPECT_EQ(ReadFile(m_in.modulePath), "#!/bin/sh\necho old > started\n");
        EXPECT_EQ(ModeOf(m_in.modulePath), 0755u);
        EXPECT_EQ(ReadFile(data), "old data");
        EXPECT_NE(ReadFile(log).find(std::string("升级失败：") + c.reason), std::string::npos) << ReadFile(log);
        const std::string failed = ReadFile(m_in.downloadDir + "Update.failed");
        EXPECT_EQ(failed.rfind("version=4.0.0.9\nserial=77\nreason=" + std::string(c.reason), 0), 0u) << failed;
        // The downloads stay for a later run; nothing of ours is left in the program folder.
        EXPECT_EQ(ReadFile(m_in.downloadDir + m_in.names[1]), "new data");
        for (const auto& e : fs::directory_iterator(m_in.moduleDir)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.rfind(".quorvex-update.", 0), std::string::npos) << name;
            if (name.rfind(".quorvex-backup.", 0) == 0) {
                EXPECT_TRUE(fs::is_directory(e.path())) << name; // only what was in the way
            }
        }
        ::chmod(data.c_str(), 0644);
        fs::remove_all(m_in.moduleDir + ".quorvex-backup.1", ec);
    }
}
