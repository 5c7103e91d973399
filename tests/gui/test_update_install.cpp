// An update installed end to end. The development service publishes a newer build of the
// program (the test-driven windowed client with another version block) and a data file; the
// old build, copied into a temporary program folder as "quorvex", logs in, downloads and
// verifies both, is asked, answers, and ends. Only an accepted update is installed: by the
// installer script, detached in its own session, after the program has gone.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>

#include "demo_server_fixture.h"
#include "gui_wait.h"
#include "platform/digest.h"
#include "platform/version_block.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

const std::string kClient = QUORVEX_BINARY_DIR "/quorvex-update-test";

// `elf` with the file and product versions of its version block set to `v`: a rebuilt
// program as far as any reader of the block can tell. Empty when it has no block.
std::string WithVersion(std::string elf, const uint16_t (&v)[4])
{
    Elf64_Ehdr eh{};
    std::memcpy(&eh, elf.data(), sizeof eh);
    Elf64_Shdr names{};
    std::memcpy(&names, elf.data() + eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        if (std::strcmp(elf.data() + names.sh_offset + sh.sh_name, ".qv_version") != 0)
            continue;
        // 16 bytes of magic, the 52-byte fixed record, then FileVersion and ProductVersion.
        char* block = elf.data() + sh.sh_offset;
        FixedVersionInfo fixed{};
        std::memcpy(&fixed, block + 16, sizeof fixed);
        fixed.fileVersionMS = fixed.productVersionMS = uint32_t(v[0]) << 16 | v[1];
        fixed.fileVersionLS = fixed.productVersionLS = uint32_t(v[2]) << 16 | v[3];
        std::memcpy(block + 16, &fixed, sizeof fixed);
        const std::string text = std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
                                 ", " + std::to_string(v[3]);
        for (const size_t at : {size_t(68), size_t(100)}) {
            std::memset(block + at, 0, 32);
            std::memcpy(block + at, text.data(), text.size());
        }
        return elf;
    }
    return {};
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Md5Of(const std::string& path)
{
    return DigestHex(Digest::Kind::Md5, ReadFile(path));
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto own = ReadVersionInfo(kClient);
        ASSERT_TRUE(own) << kClient;
        m_oldVersion = own->FileVersionDotted();
        const FixedVersionInfo& f = own->fixed;
        ASSERT_LT(f.productVersionLS & 0xFFFF, 0xFFFFu);
        const uint16_t next[4] = {uint16_t(f.productVersionMS >> 16), uint16_t(f.productVersionMS),
                                  uint16_t(f.productVersionLS >> 16), uint16_t((f.productVersionLS & 0xFFFF) + 1)};
        m_newVersion = std::to_string(next[0]) + "." + std::to_string(next[1]) + "." + std::to_string(next[2]) + "." +
                       std::to_string(next[3]);
        const std::string rebuilt = WithVersion(ReadFile(kClient), next);
        ASSERT_FALSE(rebuilt.empty());
        WriteFile(m_published.File("quorvex"), rebuilt);
        ASSERT_EQ(ReadVersionInfo(m_published.File("quorvex"))->FileVersionDotted(), m_newVersion);
        WriteFile(m_published.File("quotes.dat"), "new quotes");
        m_server = std::make_unique<DemoServer>(std::vector<std::string>{
            "--user", "alice", "--password", "pw1", "--update-dir", m_published.path(), "--update-version", m_newVersion});
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    // A program folder of the old build: the program, the service's Settings.xml and
    // zbinfo.dat, and an old data file with the given mode.
    void MakeProgramFolder(const TempDir& dir, mode_t dataMode)
    {
        fs::copy_file(kClient, dir.File("quorvex"));
        ::chmod(dir.File("quorvex").c_str(), 0755);
        for (const char* name : {"Settings.xml", "zbinfo.dat"})
            fs::copy_file(m_server->ProgramDir() + "/" + name, dir.File(name));
        WriteFile(dir.File("quotes.dat"), "old quotes");
        ::chmod(dir.File("quotes.dat").c_str(), dataMode);
    }

    // Runs the program in `dir` until it ends; its diagnostic lines. `home` holds the per-user
    // store (a fresh one when not given); `out` receives what it printed.
    std::string RunClient(const TempDir& dir, const char* answer, const TempDir* given = nullptr,
                          std::string* printed = nullptr)
    {
        TempDir fresh;
        const TempDir& home = given != nullptr ? *given : fresh;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QUORVEX_PROGRAM_DIR"); // the program folder is the program's own
        env.insert("HOME", QString::fromStdString(home.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path() + "/config"));
        env.insert("QUORVEX_DEBUG", "1");
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QString::fromStdString(dir.path()));
        child.start(QString::fromStdString(dir.File("quorvex")), {"alice", "pw1", answer});
        EXPECT_TRUE(child.waitForFinished(120000));
        const std::string out = child.readAllStandardOutput().toStdString();
        const std::string log = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << log;
        if (std::string(answer) != "notice") {
            EXPECT_NE(out.find("prompt: 目前的版本：" + m_oldVersion + "        最新的版本：" + m_newVersion),
                      std::string::npos)
                << out << log;
        }
        if (printed != nullptr)
            *printed = out;
        return log;
    }

    TempDir m_published;
    std::unique_ptr<DemoServer> m_server;
    std::string m_oldVersion;
    std::string m_newVersion;
};

} // namespace

TEST_F(UpdateInstallTest, AcceptedIsInstalledAndRestarted)
{
    TempDir dir;
    MakeProgramFolder(dir, 0640);
    const std::string log = RunClient(dir, "accept");
    EXPECT_NE(log.find("运行更新批处理程序。"), std::string::npos) << log;

    // The new build reports itself from the program folder, in a session of its own.
    const std::string marker = dir.File("restarted.txt");
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(marker)).size() == 3 && !fs::exists(dir.File("Download")); },
                        20000))
        << ReadFile(dir.File("Download/Update.log"));
    const std::vector<std::string> restarted = Lines(ReadFile(marker));
    EXPECT_EQ(restarted[0], m_newVersion);
    EXPECT_EQ(restarted[1], fs::canonical(dir.path()).string());
    EXPECT_NE(std::stol(restarted[2]), static_cast<long>(::getsid(0)));

    EXPECT_EQ(Md5Of(dir.File("quorvex")), Md5Of(m_published.File("quorvex")));
    EXPECT_EQ(ModeOf(dir.File("quorvex")), 0755u);
    EXPECT_EQ(ReadFile(dir.File("quotes.dat")), "new quotes");
    EXPECT_EQ(ModeOf(dir.File("quotes.dat")), 0640u);
    for (const std::string& name : Names(dir.path()))
        EXPECT_EQ(name.rfind(".quorvex-update.", 0), std::string::npos) << name;
}

// Without an accept nothing is installed and no installer starts; the verified downloads stay
// for a later run. A copy that fails leaves the old program as it was.
TEST_F(UpdateInstallTest, NothingIsInstalledUnlessAcceptedAndWhole)
{
    struct Case {
        const char* what;
        const char* answer;
        mode_t dataMode;
    };
    const Case cases[] = {
        {"declined, then the window closed", "decline", 0640},
        {"the program ended during the prompt", "exit", 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MakeProgramFolder(dir, c.dataMode);
        const std::string oldProgram = Md5Of(dir.File("quorvex"));
        const std::string log = RunClient(dir, c.answer);
        const std::string download = dir.File("Download/");
        // No installer was started: it would have made its log before the program ended.
        EXPECT_EQ(log.find("运行更新批处理程序。"), std::string::npos) << log;
        EXPECT_EQ(Names(download), (std::vector<std::string>{"quorvex", "quotes.dat"}));
        EXPECT_EQ(Md5Of(dir.File("quorvex")), oldProgram);
        EXPECT_EQ(ReadFile(dir.File("quotes.dat")), "old quotes");
        EXPECT_EQ(Md5Of(download + "quorvex"), Md5Of(m_published.File("quorvex")));
        EXPECT_FALSE(fs::exists(dir.File("restarted.txt")));
        for (const std::string& name : Names(dir.path()))
            EXPECT_EQ(name.rfind(".quorvex-update.", 0), std::string::npos) << name;
    }
}

// An accepted install that fails goes back: the old program and data file are whole and the
// old program runs again; the next start says why, once, and does not offer that version
// again. Staging fails on a read-only data file; a rename fails after the program itself was
// replaced, on a folder in the way of setting the data file aside.
TEST_F(UpdateInstallTest, AFailedInstallGoesBackAndIsToldOnce)
{
    struct Case {
        const char* what;
        mode_t dataMode;
        bool folderInTheWay;
        const char* reason;
    } cases[] = {
        {"staging fails", 0444, false, "cannot stage quotes.dat"},
        {"a rename fails after the program was replaced", 0640, true, "cannot set aside quotes.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir home;
        MakeProgramFolder(dir, c.dataMode);
        if (c.folderInTheWay)
            fs::create_directories(dir.File(".quorvex-backup.1/kept"));
        const std::string oldProgram = Md5Of(dir.File("quorvex"));
        const std::string log = RunClient(dir, "accept", &home);
        const std::string download = dir.File("Download/");

        // The old build is back and started again from its folder.
        const std::string marker = dir.File("restarted.txt");
        ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(marker)).size() == 3; }, 20000))
            << log << ReadFile(download + "Update.log");
        EXPECT_EQ(Lines(ReadFile(marker))[0], m_oldVersion);
        EXPECT_EQ(Md5Of(dir.File("quorvex")), oldProgram);
        EXPECT_EQ(ModeOf(dir.File("quorvex")), 0755u);
        EXPECT_EQ(ReadFile(dir.File("quotes.dat")), "old quotes");
        EXPECT_EQ(ModeOf(dir.File("quotes.dat")), c.dataMode);
        EXPECT_NE(ReadFile(download + "Update.log").find(std::string("升级失败：") + c.reason), std::string::npos)
            << ReadFile(download + "Update.log");
        for (const std::string& name : Names(dir.path())) {
            EXPECT_EQ(name.rfind(".quorvex-update.", 0), std::string::npos) << name;
            if (!c.folderInTheWay) {
                EXPECT_EQ(name.rfind(".quorvex-backup.", 0), std::string::npos) << name;
            }
        }

        // The next start tells the user once, and the same version is not offered again.
        std::string printed;
        const std::string next = RunClient(dir, "notice", &home, &printed);
        EXPECT_NE(printed.find(std::string("notice: 升级失败：") + c.reason), std::string::npos) << printed << next;
        EXPECT_NE(printed.find("（详见 " + download + "Update.log）"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("prompt:"), std::string::npos) << printed;
        EXPECT_NE(next.find("版本 " + m_newVersion + " 上次安装失败，不再提供"), std::string::npos) << next;
        const std::string third = RunClient(dir, "notice", &home, &printed);
        EXPECT_EQ(printed.find("notice:"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("prompt:"), std::string::npos) << printed;
    }
}
