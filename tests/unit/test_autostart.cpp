#include <gtest/gtest.h>

#include "login/autostart.h"
#include "test_paths.h"

TEST(Autostart, EntryNamesTheProgramAndFollowsTheCompareRules)
{
    TempDir tmp;
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
    const std::string program = "/opt/Quorvex App/quorvex";
    EXPECT_EQ(AutostartFile(), tmp.path() + "/autostart/Quorvex.desktop");
    EXPECT_FALSE(ReadAutostartCommand());

    // On: written; the Exec line reads back as the path, blanks and all.
    ASSERT_TRUE(ApplyAutostart(true, program));
    EXPECT_EQ(ReadAutostartCommand(), program);
    EXPECT_NE(ReadFile(AutostartFile()).find("Exec=\"/opt/Quorvex App/quorvex\""), std::string::npos);

    // Off with the same path in another letter case: removed.
    ASSERT_TRUE(ApplyAutostart(false, "/OPT/quorvex app/QUORVEX"));
    EXPECT_FALSE(ReadAutostartCommand());

    // Off while the entry names another program: left alone.
    WriteFile(AutostartFile(), "[Desktop Entry]\nExec=/usr/bin/other --flag\n");
    ASSERT_TRUE(ApplyAutostart(false, program));
    EXPECT_EQ(ReadAutostartCommand(), "/usr/bin/other");

    // On while it names another program: rewritten to name this one.
    ASSERT_TRUE(ApplyAutostart(true, program));
    EXPECT_EQ(ReadAutostartCommand(), program);
}

TEST(Autostart, ExecQuotingRoundTrips)
{
    for (const std::string path : {"/a/b", "/with space/x", "/q\"uote/$x/`y`/back\\slash", "/100%/x"}) {
        EXPECT_EQ(UnquoteExecArgument(QuoteExecArgument(path)), path) << path;
    }
    EXPECT_EQ(UnquoteExecArgument("/usr/bin/prog %u"), "/usr/bin/prog");
}
