/*
 * Checks how the system settings dialog's values are read and saved, with a temporary folder
 * standing as the configuration home. A save can touch three places: the flags in the store and
 * the in-memory settings, the autostart entry file, and the login logic's box, reached through
 * callbacks. The fixture wires these into one context and records the box changes and messages, so
 * a test sets a starting state, saves, and then compares every place the save could have reached.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "login/autostart.h"
#include "login/system_settings.h"
#include "platform/user_store.h"
#include "test_paths.h"

namespace {

const std::string kProgram = "/opt/Quorvex/quorvex";

// The login logic's box as the settings see it, and what they asked of the rest.
class SystemSettingsTest : public ::testing::Test {
protected:
    SystemSettingsTest() : config("XDG_CONFIG_HOME", dir.path()), store(dir.path() + "/Talvenor/Quorvex")
    {
        context.store = &store;
        context.settings = &settings;
        context.programPath = kProgram;
        context.autoRun = [this] { return autoRun; };
        // Stores the value as well as logging it, so a later autoRun() call sees the change and
        // setCalls keeps the order of calls.
        context.setAutoRun = [this](bool on) {
            autoRun = on;
            setCalls.push_back(on);
        };
        context.showMessage = [this](const std::string& text) { messages.push_back(text); };
    }

    SystemSettingsSaveResult Save(bool autoStart, uint32_t exitFlag)
    {
        return SaveSystemSettings(context, {autoStart, exitFlag});
    }

    // Declaration order matters: config and store are initialized from dir.path(), so dir must
    // come before them. The context holds pointers to store and settings, and its callbacks
    // capture this.
    TempDir dir;
    ScopedEnv config;
    UserStore store;
    CSettings settings;
    bool autoRun = false;
    std::vector<bool> setCalls;
    std::vector<std::string> messages;
    SystemSettingsContext context;
};

TEST_F(SystemSettingsTest, OpeningShowsTheLoginBoxAndTheCloseChoice)
{
    autoRun = true;
    settings.SetExitFlag(2);
    SystemSettingsValues v = ReadSystemSettings(context);
    EXPECT_TRUE(v.autoStart);
    EXPECT_EQ(v.exitFlag, 2u);
    // A value that is no choice shows the default one.
    settings.SetExitFlag(9);
    EXPECT_EQ(ReadSystemSettings(context).exitFlag, 0u);
}

TEST_F(SystemSettingsTest, SaveWithoutChangeWritesTheFlagsOnlyAndCreatesTheStore)
{
    ASSERT_FALSE(std::filesystem::exists(store.FilePath())); // a fresh profile
    const SystemSettingsSaveResult r = Save(false, 0);
    EXPECT_TRUE(r.flagsWritten);
    EXPECT_FALSE(r.autoStartChanged);
    // ExitNotify becomes 1 even though the saved choice is 0, so a stored 0 can be told from a
    // choice never saved.
    EXPECT_EQ(store.GetDword("ExitNotify"), 1u);
    EXPECT_EQ(store.GetDword("ExitFlag"), 0u);
    EXPECT_EQ(settings.ExitNotify(), 1u);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(setCalls.empty());
    EXPECT_FALSE(std::filesystem::exists(AutostartFile()));

    // "直接退出系统" stores 2, in the store and in the settings.
    Save(false, 2);
    EXPECT_EQ(store.GetDword("ExitFlag"), 2u);
    EXPECT_EQ(settings.ExitFlag(), 2u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SystemSettingsTest, TheAutostartEntryFollowsTheCompareRules)
{
    struct Case {
        const char* what;
        bool before;                // the login logic's box
        const char* entry;          // the entry's Exec line before; null: no entry
        bool box;                   // the dialog's box
        const char* entryAfter;     // null: no entry after
        // Compared only when an entry remains, so it has no effect in rows whose entryAfter is
        // null.
        bool rewritten;             // the file was written anew
    };
    // In each row before and box differ, so every save counts as a change. Paths match regardless
    // of case: /OPT/quorvex/QUORVEX equals kProgram, so switching on keeps that file and switching
    // off removes it. An entry for /usr/bin/other is replaced when switching on but left in place
    // when switching off.
    const Case cases[] = {
        {"on, no entry", false, nullptr, true, "/opt/Quorvex/quorvex", true},
        {"on, same path in other case", false, "/OPT/quorvex/QUORVEX", true, "/OPT/quorvex/QUORVEX", false},
        {"on, another program", false, "/usr/bin/other", true, "/opt/Quorvex/quorvex", true},
        {"off, same path in other case", true, "/opt/QUORVEX/Quorvex", false, nullptr, false},
        {"off, another program", true, "/usr/bin/other", false, "/usr/bin/other", false},
        {"off, no entry", true, nullptr, false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so the previous row's entry has to go first.
        std::filesystem::remove_all(dir.File("autostart"));
        std::string original;
        if (c.entry != nullptr) {
            std::filesystem::create_directories(dir.File("autostart"));
            // X-Mark gives the file text beyond its Exec line, so comparing the whole content can
            // reveal a rewrite.
            original = "[Desktop Entry]\nType=Application\nName=Quorvex\nX-Mark=original\nExec=" + std::string(c.entry) + "\n";
            WriteFile(AutostartFile(), original);
        }
        autoRun = c.before;
        setCalls.clear();
        messages.clear();

        const SystemSettingsSaveResult r = Save(c.box, 1);
        EXPECT_TRUE(r.autoStartChanged);
        EXPECT_TRUE(r.autoStartWritten);
        EXPECT_EQ(setCalls, std::vector<bool>{c.box});
        EXPECT_EQ(autoRun, c.box);
        // An assert, because the next line indexes the first message.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], kAutostartNotice);
        if (c.entryAfter == nullptr) {
            EXPECT_FALSE(ReadAutostartCommand());
        } else {
            EXPECT_EQ(ReadAutostartCommand(), c.entryAfter);
            // Without an earlier entry, original is empty, so the newly created file differs and
            // the row expects rewritten to be true.
            EXPECT_EQ(ReadFile(AutostartFile()) == original, !c.rewritten);
        }
        EXPECT_EQ(store.GetDword("ExitFlag"), 1u);
    }
}

TEST_F(SystemSettingsTest, AFailedAutostartWriteShowsWhatIsTrue)
{
    // A file where the autostart folder should be: the entry cannot be written.
    WriteFile(dir.File("autostart"), "not a folder");
    autoRun = false;
    const SystemSettingsSaveResult r = Save(true, 0);
    EXPECT_TRUE(r.autoStartChanged);
    EXPECT_FALSE(r.autoStartWritten);
    EXPECT_EQ(messages.size(), 1u);
    // The box was set as asked, then set back: there is no entry.
    EXPECT_EQ(setCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(autoRun);
    // The flags are saved even when the autostart entry fails.
    EXPECT_TRUE(r.flagsWritten);
}

TEST_F(SystemSettingsTest, AStoreThatCannotBeWrittenLeavesTheSettingsAlone)
{
    // The store's folder is taken by a file.
    std::filesystem::create_directories(dir.File("Talvenor"));
    WriteFile(dir.File("Talvenor/Quorvex"), "x");
    // Starts at 0 so that a leaked 2 from the failed save would show.
    settings.SetExitFlag(0);
    const SystemSettingsSaveResult r = Save(false, 2);
    EXPECT_FALSE(r.flagsWritten);
    EXPECT_EQ(settings.ExitFlag(), 0u);
    // A successful save sets this to 1, so 0 shows that the in-memory settings were not updated
    // ahead of a failed store write.
    EXPECT_EQ(settings.ExitNotify(), 0u);
}

} // namespace
