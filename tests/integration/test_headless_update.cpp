#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "app/headless_client.h"
#include "demo_server_fixture.h"
#include "platform/program_folder.h"
#include "test_paths.h"

namespace fs = std::filesystem;

// The headless client checks for updates after its login, downloads and verifies a newer
// version, says so, and prepares nothing to install.
TEST(HeadlessUpdate, ChecksDownloadsAndNeverInstalls)
{
    TempDir files;
    WriteFile(files.File("quorvex"), std::string(50000, 'n'));
    // The version carries escape sequences (a window title, a screen clear): printed escaped.
    DemoServer server({"--update-dir", files.path(), "--update-version", "4.0.0.1\x1b]0;owned\x07\x1b[2J"});
    ASSERT_TRUE(server.Start()) << server.Error();
    fs::create_symlink(ExecutablePath(), server.ProgramDir() + "/quorvex");
    ScopedEnv program("QUORVEX_PROGRAM_DIR", server.ProgramDir());
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path());

    // Standard output goes to a file while the client runs; the test ends the client once the
    // update line is there.
    TempDir out;
    const std::string outFile = out.File("stdout.txt");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ReadFile(outFile).find("[update]") != std::string::npos)
            QCoreApplication::exit(0);
    });
    poll.start(100);

    HeadlessOptions options = ParseHeadlessOptions({"--headless", "--anonymous", "--duration", "30"});
    const int rc = RunHeadless(options);

    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const std::string printed = ReadFile(outFile);
    EXPECT_EQ(rc, 0) << printed;
    EXPECT_NE(printed.find("[update] 有新版本（最新的版本 4.0.0.1\\x1b]0;owned\\x07\\x1b[2J，目前的版本 4.0.0.0），1 个文件已下载并验证"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
    EXPECT_EQ(ReadFile(server.ProgramDir() + "/Download/quorvex"), std::string(50000, 'n'));
    EXPECT_FALSE(fs::exists(server.ProgramDir() + "/Download/Update.sh"));
    // The program itself is untouched.
    EXPECT_TRUE(fs::is_symlink(server.ProgramDir() + "/quorvex"));
}
