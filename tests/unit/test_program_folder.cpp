#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program_folder.h"
#include "test_paths.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// Runs first (death tests do): it forks, and as root it gives up root in the child, because
// root may write into any folder and so cannot see one that is not writable.
TEST(ProgramFolderDeathTest, UnwritableExecutableFolderMovesToTheUserDataFolder)
{
    TempDir install, data;
    WriteFile(install.File("Settings.xml"), "<Settings/>");
    ASSERT_EQ(::chmod(install.path().c_str(), 0555), 0);
    ScopedEnv noOverride("QUORVEX_PROGRAM_DIR");
    ScopedEnv xdg("XDG_DATA_HOME", data.path());
    EXPECT_EXIT(
        {
            if (::geteuid() == 0
                && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(3);
            const ProgramFolderChoice c = ChooseProgramFolder(install.path());
            if (!c.systemInstall || c.overridden)
                _exit(4);
            if (c.folder != data.path() + "/Quorvex" || c.installFolder != install.path())
                _exit(5);
            if (c.systemInstallReason.find("not writable") == std::string::npos)
                _exit(6);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProgramFolder, WritableFolderStaysMarkedOneMovesOverrideWins)
{
    TempDir install, data;
    ScopedEnv noOverride("QUORVEX_PROGRAM_DIR");
    ScopedEnv xdg("XDG_DATA_HOME", data.path() + "/");

    // A build folder or a per-user install: used in place, so self-update can work there.
    ProgramFolderChoice c = ChooseProgramFolder(install.path() + "/");
    EXPECT_EQ(c.folder, install.path());
    EXPECT_FALSE(c.systemInstall);
    EXPECT_EQ(c.systemInstallReason, "");

    // The package's marker makes it a system-wide install even for a user who may write there.
    WriteFile(install.File(kSystemInstallMarker), "");
    c = ChooseProgramFolder(install.path());
    EXPECT_EQ(c.folder, data.path() + "/Quorvex");
    EXPECT_TRUE(c.systemInstall);
    EXPECT_NE(c.systemInstallReason.find(kSystemInstallMarker), std::string::npos);

    // The override names the folder; the install stays a system-wide one for self-update.
    {
        ScopedEnv override("QUORVEX_PROGRAM_DIR", "/tmp/qv-elsewhere//");
        c = ChooseProgramFolder(install.path());
        EXPECT_EQ(c.folder, "/tmp/qv-elsewhere");
        EXPECT_TRUE(c.overridden);
        EXPECT_TRUE(c.systemInstall);
    }

    // XDG_DATA_HOME must be absolute; otherwise the data folder is under HOME.
    for (const char* bad : {"", "relative/data"}) {
        ScopedEnv relative("XDG_DATA_HOME", bad);
        ScopedEnv home("HOME", data.path() + "/home");
        EXPECT_EQ(ChooseProgramFolder(install.path()).folder, data.path() + "/home/.local/share/Quorvex") << bad;
    }
}

TEST(ProgramFolder, FirstStartCopiesTheInstalledDefaultsAndNeverReplacesTheUsers)
{
    TempDir install, data;
    ScopedEnv noOverride("QUORVEX_PROGRAM_DIR");
    ScopedEnv xdg("XDG_DATA_HOME", data.path() + "/share");
    WriteFile(install.File(kSystemInstallMarker), "");
    WriteFile(install.File("Settings.xml"), "<Settings>installed</Settings>");
    WriteFile(install.File("zbinfo.dat"), std::string("\x01\x00\x02", 3));
    WriteFile(install.File("quorvex"), "\x7f" "ELF");
    ASSERT_EQ(::chmod(install.File("quorvex").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(install.File("Data").c_str(), 0755), 0);

    const ProgramFolderChoice c = ChooseProgramFolder(install.path());
    const std::string folder = data.path() + "/share/Quorvex";
    ASSERT_EQ(c.folder, folder);
    std::string error;
    ASSERT_TRUE(PrepareProgramFolder(c, &error)) << error;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ReadFile(folder + "/Settings.xml"), "<Settings>installed</Settings>");
    EXPECT_EQ(ReadFile(folder + "/zbinfo.dat"), std::string("\x01\x00\x02", 3));
    // Programs, folders and the marker are not defaults.
    for (const char* name : {"quorvex", "Data", kSystemInstallMarker})
        EXPECT_NE(::access((folder + "/" + name).c_str(), F_OK), 0) << name;

    // The user's own settings survive a later start (and an upgrade's new defaults); a default
    // the user removed comes back.
    WriteFile(folder + "/Settings.xml", "<Settings>mine</Settings>");
    ASSERT_EQ(::unlink((folder + "/zbinfo.dat").c_str()), 0);
    WriteFile(install.File("Settings.xml"), "<Settings>upgraded</Settings>");
    ASSERT_TRUE(PrepareProgramFolder(c, &error)) << error;
    EXPECT_EQ(ReadFile(folder + "/Settings.xml"), "<Settings>mine</Settings>");
    EXPECT_EQ(ReadFile(folder + "/zbinfo.dat"), std::string("\x01\x00\x02", 3));

    // Nothing is left of the temporary copies.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 2);

    // A folder used in place or named by the override is left as it is.
    TempDir plain;
    ASSERT_TRUE(PrepareProgramFolder(ChooseProgramFolder(plain.path()), &error));
    ScopedEnv override("QUORVEX_PROGRAM_DIR", plain.path() + "/not-made");
    ASSERT_TRUE(PrepareProgramFolder(ChooseProgramFolder(install.path()), &error));
    EXPECT_NE(::access((plain.path() + "/not-made").c_str(), F_OK), 0);
}

TEST(ProgramFolder, DataFolderThatCannotBeMadeIsAnError)
{
    TempDir install, data;
    ScopedEnv noOverride("QUORVEX_PROGRAM_DIR");
    WriteFile(install.File(kSystemInstallMarker), "");
    WriteFile(data.File("file"), "in the way");
    ScopedEnv xdg("XDG_DATA_HOME", data.File("file"));
    std::string error;
    EXPECT_FALSE(PrepareProgramFolder(ChooseProgramFolder(install.path()), &error));
    EXPECT_NE(error.find(data.File("file") + "/Quorvex"), std::string::npos) << error;
}
