#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/bound_programs.h"
#include "test_paths.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

TEST(BoundPrograms, LoadRules)
{
    struct Case {
        const char* what;
        std::optional<std::string> text; // nothing: no file
        BoundProgramList expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, {}},
        {"empty file", std::string(), {}},
        {"not XML", std::string("<OutSoft><Item Path=\"a\">x"), {}},
        {"root in lower case", kDecl + "<outsoft><Item Path=\"/a\">A</Item></outsoft>", {}},
        {"other root", kDecl + "<Settings><Item Path=\"/a\">A</Item></Settings>", {}},
        {"items in order, missing Path, other elements skipped",
         kDecl + "<OutSoft>\r\n<Item Path=\"/opt/one\">One</Item>\r\n<Other>x</Other>\r\n"
                 "<Item>NoPath</Item>\r\n<item Path=\"/lower\">lower</item>\r\n"
                 "<Item Path=\"C:\\Tools\\two.exe\">\xC8\xED\xBC\xFE</Item>\r\n</OutSoft>\r\n",
         {{"One", "/opt/one"}, {"NoPath", ""}, {"\xC8\xED\xBC\xFE", "C:\\Tools\\two.exe"}}},
        {"nested items are not the list's",
         kDecl + "<OutSoft><Group><Item Path=\"/in\">In</Item></Group></OutSoft>", {}},
        {"too large",
         kDecl + "<OutSoft><Item Path=\"/a\">A</Item></OutSoft>"
             + std::string(kMaxBoundProgramsFileBytes, ' '),
         {}},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tmp.File("OutSoft.xml"));
        if (c.text)
            WriteFile(tmp.File("OutSoft.xml"), *c.text);
        EXPECT_EQ(LoadBoundPrograms(tmp.File("OutSoft.xml")), c.expected);
    }
}

TEST(BoundPrograms, WrittenInTheFileLayout)
{
    EXPECT_EQ(FormatBoundPrograms({{"Calc", "/usr/bin/calc"}, {"B", "/b"}}),
              kDecl + "<OutSoft>\r\n<Item Path=\"/usr/bin/calc\">Calc</Item>\r\n"
                      "<Item Path=\"/b\">B</Item>\r\n</OutSoft>\r\n");
    EXPECT_EQ(ParseBoundPrograms(FormatBoundPrograms({})), BoundProgramList{});
}

TEST(BoundPrograms, AnyNameAndPathSurviveASaveAndAReload)
{
    const BoundProgramList list = {
        {"a<b & c>d \"q\" 'x'", "/opt/<&>\"'/run"},
        {"\xD6\xD0\xCE\xC4\xC8\xED\xBC\xFE", "/home/\xD3\xC3\xBB\xA7/app"}, // GBK bytes
        {"  padded  ", "/path with\nnewline\tand tab"},
        {"   ", ""},
        {"", "/no/name"},
        {"&amp; already escaped", "&lt;"},
    };
    TempDir tmp;
    const std::string file = tmp.File("OutSoft.xml");
    ASSERT_TRUE(SaveBoundPrograms(file, list));
    EXPECT_EQ(LoadBoundPrograms(file), list);
    EXPECT_EQ(ReadFile(file).substr(0, kDecl.size()), kDecl);

    // A folder in the file's place cannot be replaced: false, and no stray temporary file.
    EXPECT_FALSE(SaveBoundPrograms(tmp.File("missing/OutSoft.xml"), list));
    std::filesystem::create_directory(tmp.File("blocked"));
    EXPECT_FALSE(SaveBoundPrograms(tmp.File("blocked"), {{"x", "/x"}}));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 2); // OutSoft.xml and blocked
}

} // namespace
