/*
 * Exercises the command-line parsing of the headless and windowed clients, along with the password
 * file, the web validation address and the clearing of leftover temporary files. The parsers
 * report a refusal through an error string in the returned options, so the tests read that string
 * next to the parsed fields, and an empty one means the line was accepted. The tests that write
 * files work inside a temporary directory, and the last one first points the program and
 * configuration folders there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/command_line.h"
#include "app/headless_client.h"
#include "app/web_validator.h"
#include "config/bound_programs.h"
#include "login/autostart.h"
#include "platform/file_io.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "platform/url_encode.h"
#include "test_paths.h"
#include "watch/watch_store.h"

TEST(HeadlessOptions, ParsesAndRefusesWhatCannotWork)
{
    HeadlessOptions o = ParseHeadlessOptions(
        {"--headless", "--user", "alice", "--password-file", "/p", "--top", "5", "--sort", "7", "--asc", "--duration", "9"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.user, "alice");
    EXPECT_EQ(o.passwordFile, "/p");
    EXPECT_EQ(o.top, 5);
    EXPECT_EQ(o.sortColumn, 7);
    EXPECT_TRUE(o.ascending);
    EXPECT_EQ(o.durationSeconds, 9);
    EXPECT_EQ(o.crashAnswer, CrashAnswer::No); // no report unless asked for
    EXPECT_EQ(ParseHeadlessOptions({"--anonymous", "--crash-report", "yes"}).crashAnswer, CrashAnswer::Yes);

    // Several rows miss an accepted form by one detail: "60000" has five digits where codes have
    // six, "600000" alone carries no alert condition, and "price>10" uses ">" where ">=" is
    // understood. Only the presence of an error is checked here; the wording of some messages is
    // pinned in the CommandLine tests.
    const std::vector<std::vector<std::string>> bad = {
        {"--top"},
        {"--top", "x"},
        {"--sort", "14"},
        {"--duration", "-1"},
        {"--anonymous", "--user", "a"},
        {"--password", "a", "--password-file", "b"},
        {"--what"},
        {"--crash-report", "maybe"},
        {"--crash-report", "ask"}, // nobody to ask without windows
        {"--crash-report"},
        {"--watch", "60000"},
        {"--watch=600000,x"},
        {"--alert", "600000"},
        {"--alert", "600000:price>10"},
        {"--alert"},
    };
    for (const auto& args : bad)
        EXPECT_NE(ParseHeadlessOptions(args).error, "") << args[0];
}

TEST(HeadlessOptions, WatchCodesAreOptionalAndAlertsRepeat)
{
    // The value of --watch is optional, so the "--alert" after it starts a new option instead of
    // being taken as a code list.
    HeadlessOptions o = ParseHeadlessOptions({"--watch", "--alert", "600000:price>=10.5", "--alert",
                                              "000001:fall>=3,rise>=2", "--top", "3"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.watch);
    EXPECT_TRUE(o.watchCodes.empty()) << "a bare --watch: the stored list";
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end
    // of the vector.
    ASSERT_EQ(o.alerts.size(), 2u);
    EXPECT_EQ(o.alerts[0].first, "600000");
    EXPECT_EQ(o.alerts[0].second[AlertKind::PriceAtLeast], 10.5);
    // One --alert may carry several conditions: "fall>=3,rise>=2" fills two kinds for the same
    // code.
    EXPECT_EQ(o.alerts[1].second[AlertKind::FallAtLeast], 3);
    EXPECT_EQ(o.alerts[1].second[AlertKind::RiseAtLeast], 2);
    EXPECT_EQ(o.top, 3);

    for (const auto& args : {std::vector<std::string>{"--watch", "600036,000001,600036"},
                             std::vector<std::string>{"--watch=600036,000001"}}) {
        o = ParseHeadlessOptions(args);
        EXPECT_EQ(o.error, "");
        // A repeated code is dropped and the first position kept, so 600036,000001,600036 becomes
        // 600036,000001.
        EXPECT_EQ(o.watchCodes, (std::vector<std::string>{"600036", "000001"})) << args[0];
    }
}

TEST(CommandLine, GnuFormsOfBothClients)
{
    // Long options by unambiguous prefix, "=value" or the next argument, "--" ends them.
    HeadlessOptions o = ParseHeadlessOptions({"--headless", "--us=bob", "--password-f", "/pw", "--to=7", "--as"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.user, "bob");
    EXPECT_EQ(o.passwordFile, "/pw");
    EXPECT_EQ(o.top, 7);
    EXPECT_TRUE(o.ascending);
    // A required value takes the next argument even when it looks like an option, so this does not
    // count as --user combined with --anonymous.
    EXPECT_EQ(ParseHeadlessOptions({"--headless", "--user", "--anonymous"}).user, "--anonymous");

    struct Case {
        std::vector<std::string> args;
        bool help, version;
        std::string error; // the start of the message, "" for none
    };
    // Arguments are judged from left to right and the first decisive one wins: --help before
    // --bogus shows the help, while --bogus before --help is an error. "--pass" fits two options
    // and is refused, whereas "--password-f" above fits just one.
    const Case headless[] = {
        {{"--headless", "--help", "--bogus"}, true, false, ""},
        {{"--headless", "-h"}, true, false, ""},
        {{"--headless", "--vers"}, false, true, ""},
        {{"--headless", "--bogus", "--help"}, false, false, "unrecognized option '--bogus'"},
        {{"--headless", "--pass", "x"}, false, false, "option '--pass' is ambiguous; possibilities: '--password' '--password-file'"},
        {{"--headless", "--asc=yes"}, false, false, "option '--asc' doesn't allow an argument"},
        {{"--headless", "--top"}, false, false, "option '--top' requires an argument"},
        {{"--headless", "--top=99999999999999999999"}, false, false, "invalid value for --top"},
        {{"--headless", "-x"}, false, false, "invalid option -- 'x'"},
        {{"--headless", "--", "--help"}, false, false, "extra operand '--help'"},
        {{"--headless", "stray"}, false, false, "extra operand 'stray'"},
    };
    for (const Case& c : headless) {
        const HeadlessOptions r = ParseHeadlessOptions(c.args);
        // Every row starts with "--headless", so the second argument is the one that tells the
        // cases apart.
        EXPECT_EQ(r.showHelp, c.help) << c.args[1];
        EXPECT_EQ(r.showVersion, c.version) << c.args[1];
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.args[1];
        // With an empty expected text the prefix comparison above passes for any message, so this
        // check is what catches an unexpected error.
        EXPECT_EQ(r.error.empty(), c.error.empty()) << c.args[1];
    }

    // "--hel" can only be --help, but "--he" also begins --headless. Unlike the headless rows,
    // these give the whole message and are compared in full.
    const Case windowed[] = {
        {{}, false, false, ""},
        {{"--help"}, true, false, ""},
        {{"--hel"}, true, false, ""},
        {{"--version", "--bogus"}, false, true, ""},
        {{"--he"}, false, false, "option '--he' is ambiguous; possibilities: '--help' '--headless'"},
        {{"--bogus", "--version"}, false, false, "unrecognized option '--bogus'"},
        {{"--help=1"}, false, false, "option '--help' doesn't allow an argument"},
        {{"file.txt"}, false, false, "extra operand 'file.txt'"},
        {{"--", "--help"}, false, false, "extra operand '--help'"},
    };
    for (const Case& c : windowed) {
        const WindowedOptions r = ParseWindowedOptions(c.args);
        // The first row has no arguments, so args[0] would be out of range for it.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.showHelp, c.help) << what;
        EXPECT_EQ(r.showVersion, c.version) << what;
        EXPECT_EQ(r.error, c.error) << what;
    }

    // The option counts at any position and by unambiguous prefix, but not after "--", where the
    // rest are operands.
    EXPECT_TRUE(WantsHeadless({"--top", "3", "--headless"}));
    EXPECT_TRUE(WantsHeadless({"--headl", "--anonymous"}));
    EXPECT_FALSE(WantsHeadless({"--he"}));
    EXPECT_FALSE(WantsHeadless({"--", "--headless"}));
    EXPECT_FALSE(WantsHeadless({"--help"}));

    // The version block's texts, GNU's first line first.
    const std::string v = VersionText();
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this line.
    EXPECT_EQ(v.rfind("quorvex (Quorvex) 4.0.0.0\n", 0), 0u) << v;
    EXPECT_NE(v.find("FileVersion: 4, 0, 0, 0\n"), std::string::npos) << v;
    EXPECT_NE(v.find("PrivateBuild: 0\n"), std::string::npos) << v;
}

TEST(HeadlessOptions, PasswordFileMustBeOwnerOnly)
{
    TempDir tmp;
    const std::string f = tmp.File("pw");
    WriteFile(f, "s3cret\n");
    std::string error;
    // The content stays the same for both reads, so the mode alone decides: 0644 lets group and
    // others read and is refused, 0600 is accepted.
    chmod(f.c_str(), 0644);
    EXPECT_EQ(ReadPasswordFile(f, &error), "");
    EXPECT_NE(error, "");
    // Emptied so that the check after the successful read cannot trip over the message from the
    // refused one.
    error.clear();
    chmod(f.c_str(), 0600);
    // The line break at the end of the file is not part of the password.
    EXPECT_EQ(ReadPasswordFile(f, &error), "s3cret");
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadPasswordFile(tmp.File("missing"), &error), "");
}

TEST(WebValidation, AddressAndAnswer)
{
    // Blanks pass through this step unchanged and become %20 later in EscapeBlanks. The hex digits
    // differ in case: "+" gives %2B, while bytes above 0x7F give lower case such as %d6.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"}, {"a+b", "a%2Bb"}, {"a b", "a b"}, {"a&b", "a%26b"}, {"\xD6\xD0", "%d6%d0"}, {"~x!", "~x!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncodeParam(c.in), c.out) << c.in;
    // The "&" in the name must be encoded, or it would end the UserName parameter and begin
    // another.
    EXPECT_EQ(WebValidator::ValidationUrl(
                  "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d", "a b&c",
                  "T", 7),
              "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=a b%26c&Validate=T&Version=7");
    EXPECT_EQ(EscapeBlanks("http://h/?a=b c"), "http://h/?a=b%20c");
    // The answer has to begin with exactly "Succeed": text may follow it, but a leading blank or a
    // small "s" fails.
    EXPECT_TRUE(WebValidator::IsSuccess("Succeed"));
    EXPECT_TRUE(WebValidator::IsSuccess("Succeed, welcome"));
    EXPECT_FALSE(WebValidator::IsSuccess(" Succeed"));
    EXPECT_FALSE(WebValidator::IsSuccess("succeed"));
    EXPECT_FALSE(WebValidator::IsSuccess(""));
}

// A kill inside a save leaves .NAME.XXXXXX beside each file the clients replace; the start of
// the next run removes those of every such file.
TEST(CommandLine, StaleTemporariesOfEveryReplacedFileGoAtStart)
{
    TempDir tmp;
    // Both variables are set before any path is asked for, so that the files below are placed
    // under tmp.
    ScopedEnv programDir("QUORVEX_PROGRAM_DIR", tmp.File("prog"));
    ScopedEnv configHome("XDG_CONFIG_HOME", tmp.File("cfg"));
    // Access and modification time, both one hour (3600 seconds) before this process started, make
    // the files look left by an earlier run.
    const timespec old[2] = {{ProcessStartTime().tv_sec - 3600, 0}, {ProcessStartTime().tv_sec - 3600, 0}};
    std::vector<std::string> left;
    for (const std::string& file : {ProgramFile("Settings.xml"), BoundProgramsFilePath(), UserStore().FilePath(),
                                    WatchStore().FilePath(), AutostartFile(), ProgramFile("Download/Update.sh")}) {
        ASSERT_TRUE(MakeFolders(std::filesystem::path(file).parent_path().string(), 0700)) << file;
        const std::filesystem::path target(file);
        // For Settings.xml this gives ".Settings.xml.a1B2c3" in the same folder. The loop writes
        // only this leftover, never the target file itself.
        left.push_back((target.parent_path() / ("." + target.filename().string() + ".a1B2c3")).string());
        WriteFile(left.back(), "cut short");
        // Has to follow the write, which would set the modification time back to the present.
        ASSERT_EQ(::utimensat(AT_FDCWD, left.back().c_str(), old, 0), 0) << left.back();
    }
    RemoveStaleWriteTemporaries();
    for (const std::string& file : left)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
}
