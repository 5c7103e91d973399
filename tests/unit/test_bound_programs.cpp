/*
 * Checks the list of bound programs from its XML file up to the table model that edits it. The
 * free functions are tried first: loading, where unusable input gives an empty list, then the
 * exact layout written, then a save and reload of awkward text, then the cut menu names. The model
 * test comes last and builds on them, since it loads a file, edits a working copy, saves it and
 * compares the result with what the loader reads. Names and paths are GBK bytes in the list and
 * Unicode in the model's cells.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/bound_program_model.h"
#include "config/bound_programs.h"
#include "platform/gbk.h"
#include "test_paths.h"

namespace {

// Serves both as a valid start for the input files and as the exact bytes expected at the start of
// a written one, CRLF included.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

TEST(BoundPrograms, LoadRules)
{
    struct Case {
        const char* what;
        std::optional<std::string> text; // nothing: no file
        BoundProgramList expected;
    };
    // Every refusal gives an empty list, never a partial one: the text cut off inside an item
    // yields nothing. The oversized case is well-formed and only padded with blanks after its
    // root, so its size alone can be the reason for the empty result.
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
        // Each case starts without a file; otherwise one with no text would read what an earlier
        // case left.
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
    // An empty list must also give text that the parser takes.
    EXPECT_EQ(ParseBoundPrograms(FormatBoundPrograms({})), BoundProgramList{});
}

TEST(BoundPrograms, AnyNameAndPathSurviveASaveAndAReload)
{
    // Each entry aims at one way to lose bytes. Markup characters and quotes need escaping, and
    // the text "&amp;" has to be escaped once more or it would come back as "&". Blanks at the
    // ends must not be trimmed. The newline and tab stand in an attribute, where XML readers turn
    // raw ones into spaces, so they have to be written as references.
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
    // Counts the entries of the top folder alone. Besides showing that no temporary file is left,
    // it shows that the failed save did not create the folder "missing".
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 2); // OutSoft.xml and blocked
}

TEST(BoundPrograms, MenuShowsElevenNamesCutOnCharacterBoundaries)
{
    const std::string zhong = "\xD6\xD0"; // 中 in GBK
    BoundProgramList list;
    // 19 ASCII bytes and a double-byte character: byte 20 would split it.
    list.push_back({std::string(19, 'a') + zhong, "/a"});
    // Here the limit falls between characters: 10 bytes of b, 2 of 中 and 8 of c make 20, so the
    // double-byte character stays whole and only the c run is cut.
    list.push_back({std::string(10, 'b') + zhong + std::string(20, 'c'), "/b"});
    // Exactly 20 bytes, the longest name that is shown uncut.
    list.push_back({std::string(20, 'd'), "/d"});
    list.push_back({zhong + zhong, "/e"});
    // Eight more entries after the first four make twelve, one above what the menu lists. They
    // take indices 4 to 11, so index 10 is p6.
    for (int i = 0; i < 8; ++i)
        list.push_back({"p" + std::to_string(i), "/p"});
    EXPECT_EQ(list.size(), 12u);

    const std::vector<std::string> texts = BoundProgramMenuTexts(list);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], std::string(19, 'a'));
    EXPECT_EQ(texts[1], std::string(10, 'b') + zhong + std::string(8, 'c'));
    EXPECT_EQ(texts[2], std::string(20, 'd'));
    EXPECT_EQ(texts[3], zhong + zhong);
    EXPECT_EQ(texts[10], "p6"); // the twelfth (p7) is not listed
    // EF BF BD is the replacement character in UTF-8; it would turn up in the conversion if a cut
    // had left half of a double-byte character.
    for (const std::string& t : texts)
        EXPECT_EQ(GbkToUtf8(t).find("\xEF\xBF\xBD"), std::string::npos) << "a broken character in " << t;
    EXPECT_TRUE(BoundProgramMenuTexts({}).empty());
}

TEST(BoundProgramModel, ShowsEditsAddsAndRemovesTheWorkingList)
{
    TempDir tmp;
    const std::string file = tmp.File("OutSoft.xml");
    // Stored as GBK bytes, so the cell texts below also prove the conversion to Unicode.
    ASSERT_TRUE(SaveBoundPrograms(file, {{"\xBC\xC6\xCB\xE3\xC6\xF7", "/usr/bin/calc"}})); // 计算器

    COutSoftListModel model;
    model.Load(file);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("名称"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("路径"));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString());
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QString::fromUtf8("计算器"));
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QStringLiteral("/usr/bin/calc"));
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    // Only the name cell takes an edit; it is kept in GBK.
    int changed = 0;
    // Counts the change signals: the accepted edit sends one and the refused edit of the path
    // sends none, hence 1 after two calls.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    EXPECT_TRUE(model.setData(model.index(0, 1), QString::fromUtf8("<计算&器>")));
    EXPECT_FALSE(model.setData(model.index(0, 2), QStringLiteral("/elsewhere")));
    EXPECT_EQ(changed, 1);
    // The list holds < and & as typed; escaping happens only when the file is written.
    EXPECT_EQ(model.Programs()[0], (BoundProgram{"<\xBC\xC6\xCB\xE3&\xC6\xF7>", "/usr/bin/calc"}));

    // A backslash is a character of the file name: it stays.
    EXPECT_TRUE(model.AddFile(QStringLiteral("/opt/tools\\x/run\\me.sh")));
    EXPECT_EQ(model.Programs()[1], (BoundProgram{"run\\me.sh", "/opt/tools\\x/run\\me.sh"}));
    EXPECT_TRUE(model.AddFile(QString::fromUtf8("/home/用户/软件.desktop")));
    EXPECT_EQ(model.Programs()[2].name, Utf8ToGbk("软件.desktop"));
    // A path that GBK cannot hold could never be started from the file: not bound.
    EXPECT_FALSE(model.AddFile(QString::fromUtf8("/opt/\xF0\x9F\x98\x80/app")));
    EXPECT_FALSE(model.AddFile(QString()));
    // One loaded row and two added files; neither refused file left a row behind.
    EXPECT_EQ(model.rowCount(), 3);

    // The saved file reads back as the list.
    ASSERT_TRUE(model.Save(file));
    EXPECT_EQ(LoadBoundPrograms(file), model.Programs());

    using R = COutSoftListModel::RemoveResult;
    // With three rows the valid indices are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(model.Remove(-1), R::NoRow);
    EXPECT_EQ(model.Remove(3), R::NoRow);
    EXPECT_EQ(COutSoftListModel::RemoveMessage(R::NoRow), "请选择您要删除的软件！");
    EXPECT_EQ(model.Remove(1), R::Removed);
    EXPECT_EQ(COutSoftListModel::RemoveMessage(R::Removed), "");
    EXPECT_EQ(model.Programs().size(), 2u);
    // Removing index 1 moved the later entry up, so the last added file now stands there.
    EXPECT_EQ(model.Programs()[1].name, Utf8ToGbk("软件.desktop"));
    EXPECT_EQ(model.Remove(0), R::Removed);
    EXPECT_EQ(model.Remove(0), R::Removed);
    // On an empty list the answer is EmptyList, although row 0 does not exist either; the user
    // gets a different message for it.
    EXPECT_EQ(model.Remove(0), R::EmptyList);
    EXPECT_EQ(COutSoftListModel::RemoveMessage(R::EmptyList), "您还没有绑定任何软件！");

    // Loading again starts from the file, not from the edits.
    model.Load(file);
    // Three rows again, since the removals changed only the working list and the file was last
    // saved before them.
    EXPECT_EQ(model.rowCount(), 3);
}

} // namespace
