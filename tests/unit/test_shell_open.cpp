#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "config/bound_programs.h"
#include "platform/shell_open.h"
#include "test_paths.h"

namespace {

// The desktop's application registry is read once per process from the XDG folders, so this
// program gets folders of its own before anything asks: a default application for text files
// (and for files of unknown type) that the tests control, and nothing else.
struct DesktopFolders {
    TempDir dir;
    DesktopFolders()
    {
        namespace fs = std::filesystem;
        fs::create_directories(dir.File("data/applications"));
        fs::create_directories(dir.File("config"));
        ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", dir.File("system").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", dir.File("system").c_str(), 1);
        WriteFile(dir.File("config/mimeapps.list"),
                  "[Default Applications]\ntext/plain=qvtest-opener.desktop\n"
                  "application/octet-stream=qvtest-opener.desktop\n");
        WriteFile(dir.File("opener.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir.File("opened") + "'\n");
        ::chmod(dir.File("opener.sh").c_str(), 0755);
        WriteFile(dir.File("data/applications/qvtest-opener.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + dir.File("opener.sh")
                      + " %f\nMimeType=text/plain;application/octet-stream;\n");
    }
};
DesktopFolders& Folders()
{
    static DesktopFolders folders;
    return folders;
}
const bool kFoldersReady = (Folders(), true);

// A script that writes `marker` with its first argument (or "started").
void WriteScript(const std::string& path, const std::string& marker, bool executable = true)
{
    WriteFile(path, "#!/bin/sh\nprintf '%s' \"${1:-started}\" > '" + marker + "'\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

bool WaitForFile(const std::string& path, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path) && !ReadFile(path).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ShellOpen, KindOfPath)
{
    TempDir tmp;
    WriteScript(tmp.File("run.sh"), tmp.File("m"));
    WriteScript(tmp.File("plain.sh"), tmp.File("m"), false);
    WriteFile(tmp.File("app.desktop"), "[Desktop Entry]\n");
    std::filesystem::create_directory(tmp.File("folder"));
    EXPECT_EQ(LaunchKindOf(tmp.File("run.sh")), LaunchKind::Executable);
    EXPECT_EQ(LaunchKindOf(tmp.File("plain.sh")), LaunchKind::Document);
    EXPECT_EQ(LaunchKindOf(tmp.File("app.desktop")), LaunchKind::DesktopEntry);
    EXPECT_EQ(LaunchKindOf(tmp.File("folder")), LaunchKind::Missing);
    EXPECT_EQ(LaunchKindOf(tmp.File("none")), LaunchKind::Missing);
    EXPECT_EQ(LaunchKindOf(""), LaunchKind::Missing);
    EXPECT_FALSE(ShellOpenPath(tmp.File("none")));
}

TEST(ShellOpen, ExecutableStartsWithoutAShellAndKeepsBackslashes)
{
    TempDir tmp;
    // A backslash, a blank and shell characters in the name: only a program started without a
    // shell, under exactly this name, finds itself.
    std::filesystem::create_directory(tmp.File("a\\b"));
    const std::string program = tmp.File("a\\b/run me;$(x)\\n.sh");
    WriteScript(program, tmp.File("marker"));
    ASSERT_TRUE(LaunchBoundProgram({{"x", "/nowhere/else"}, {"run", program}}, 1));
    ASSERT_TRUE(WaitForFile(tmp.File("marker")));
    EXPECT_EQ(ReadFile(tmp.File("marker")), "started"); // no arguments

    // No entry at that index, or a path that names nothing: nothing starts.
    EXPECT_FALSE(LaunchBoundProgram({{"run", program}}, 1));
    EXPECT_FALSE(LaunchBoundProgram({{"run", program}}, -1));
    EXPECT_FALSE(LaunchBoundProgram({{"x", "/nowhere/else"}}, 0));
}

TEST(ShellOpen, DesktopEntryIsLaunchedByItsExecLine)
{
    TempDir tmp;
    const std::string script = tmp.File("tool.sh");
    WriteScript(script, tmp.File("marker"));
    // The Exec line passes an argument of its own: the entry, not the file, decides the command.
    WriteFile(tmp.File("tool.desktop"), "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + script
                                            + " from-entry\n");
    ASSERT_TRUE(ShellOpenPath(tmp.File("tool.desktop")));
    ASSERT_TRUE(WaitForFile(tmp.File("marker")));
    EXPECT_EQ(ReadFile(tmp.File("marker")), "from-entry");

    // An entry that names no program cannot be launched.
    WriteFile(tmp.File("broken.desktop"), "[Desktop Entry]\nType=Application\nName=Broken\n");
    EXPECT_FALSE(ShellOpenPath(tmp.File("broken.desktop")));
}

TEST(ShellOpen, OtherFilesOpenWithTheirDefaultApplication)
{
    const std::string marker = Folders().dir.File("opened");
    TempDir tmp;
    const std::string notes = tmp.File("notes.txt");
    WriteFile(notes, "some notes\n");
    ASSERT_EQ(LaunchKindOf(notes), LaunchKind::Document);
    ASSERT_TRUE(ShellOpenPath(notes));
    ASSERT_TRUE(WaitForFile(marker));
    EXPECT_EQ(ReadFile(marker), notes);
}

} // namespace
