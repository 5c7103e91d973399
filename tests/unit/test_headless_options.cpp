#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/headless_client.h"
#include "app/web_validator.h"
#include "platform/url_encode.h"
#include "test_paths.h"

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
    };
    for (const auto& args : bad)
        EXPECT_NE(ParseHeadlessOptions(args).error, "") << args[0];
}

TEST(HeadlessOptions, PasswordFileMustBeOwnerOnly)
{
    TempDir tmp;
    const std::string f = tmp.File("pw");
    WriteFile(f, "s3cret\n");
    std::string error;
    chmod(f.c_str(), 0644);
    EXPECT_EQ(ReadPasswordFile(f, &error), "");
    EXPECT_NE(error, "");
    error.clear();
    chmod(f.c_str(), 0600);
    EXPECT_EQ(ReadPasswordFile(f, &error), "s3cret");
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadPasswordFile(tmp.File("missing"), &error), "");
}

TEST(WebValidation, AddressAndAnswer)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"}, {"a+b", "a%2Bb"}, {"a b", "a b"}, {"a&b", "a%26b"}, {"\xD6\xD0", "%d6%d0"}, {"~x!", "~x!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncodeParam(c.in), c.out) << c.in;
    EXPECT_EQ(WebValidator::ValidationUrl(
                  "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d", "a b&c",
                  "T", 7),
              "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=a b%26c&Validate=T&Version=7");
    EXPECT_EQ(EscapeBlanks("http://h/?a=b c"), "http://h/?a=b%20c");
    EXPECT_TRUE(WebValidator::IsSuccess("Succeed"));
    EXPECT_TRUE(WebValidator::IsSuccess("Succeed, welcome"));
    EXPECT_FALSE(WebValidator::IsSuccess(" Succeed"));
    EXPECT_FALSE(WebValidator::IsSuccess("succeed"));
    EXPECT_FALSE(WebValidator::IsSuccess(""));
}
