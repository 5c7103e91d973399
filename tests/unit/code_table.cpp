#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "code_table_reference.h"
#include "market/code_table.h"
#include "market/pinyin.h"
#include "market/stock_type.h"
#include "platform/gbk.h"
#include "test_paths.h"

namespace {

std::string Rec(const std::string& code, const std::string& utf8Name, uint32_t type)
{
    return EncodeCodeRecord({code, Utf8ToGbk(utf8Name), static_cast<int32_t>(type)});
}

struct Row {
    std::string code, name;  // name UTF-8 as stored
    int64_t market, type;
    std::string initials;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.code << "|" << r.name << "|" << r.market << "|" << r.type << "|" << r.initials;
}

// A second connection to the same file, as the quote list holds.
class Peer {
public:
    explicit Peer(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Peer() { sqlite3_close_v2(m_db); }
    sqlite3* db() const { return m_db; }

    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db,
                           "select StkLable, StkName, Market, Type, StkPY from CodeTable "
                           "order by rowid;",
                           -1, &st, nullptr);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            rows.push_back({ReferenceColumnText(st, 0), ReferenceColumnText(st, 1),
                            sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3),
                            ReferenceColumnText(st, 4)});
        }
        sqlite3_finalize(st);
        return rows;
    }

    void Insert(const char* code, const char* utf8Name, int market, const char* initials)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, "insert into CodeTable values(?,?,?,0,?);", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, code, -1, SQLITE_TRANSIENT);
        if (utf8Name != nullptr)
            sqlite3_bind_text(st, 2, utf8Name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, market);
        if (initials != nullptr)
            sqlite3_bind_text(st, 4, initials, -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }

private:
    sqlite3* m_db = nullptr;
};

std::vector<std::string> Codes(const std::vector<CodeMatch>& matches)
{
    std::vector<std::string> codes;
    for (const auto& m : matches)
        codes.push_back(m.code);
    return codes;
}

class CodeTableTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path = tmp.File("cod.db");

    // Searches the table and checks that the database answers the same.
    std::vector<CodeMatch> Find(CCodeTable& table, const std::string& typedUtf8)
    {
        const std::string typed = Utf8ToGbk(typedUtf8);
        std::vector<CodeMatch> found, expected;
        const int n = table.Search(typed, found);
        EXPECT_EQ(n, static_cast<int>(found.size()));
        Peer peer(path);
        EXPECT_EQ(ReferenceSearch(peer.db(), typed, expected), n) << typedUtf8;
        EXPECT_EQ(found, expected) << typedUtf8;
        return found;
    }
};

} // namespace

TEST_F(CodeTableTest, OpenMakesTheDataFolderAndTheTableOnce)
{
    ScopedEnv program("QUORVEX_PROGRAM_DIR", tmp.path());
    {
        CCodeTable table;
        ASSERT_TRUE(table.Open());
        ASSERT_EQ(table.Update("SH", Rec("600000", "PF银行", TYPE_A_SHARE)), 1);
    }
    const std::string file = tmp.File("Data/cod.db");
    ASSERT_TRUE(std::filesystem::exists(file));
    Peer peer(file);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(peer.db(), "select sql from sqlite_master where name='CodeTable';", -1,
                       &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // SQLite keeps the statement as given, apart from the case of its first two words.
    EXPECT_EQ(ReferenceColumnText(st, 0),
              "CREATE TABLE CodeTable(StkLable char(6), StkName char(20), Market int, Type int, "
              "StkPY char(10))");
    sqlite3_finalize(st);

    // A second start finds the table and the entries of the first.
    CCodeTable again;
    ASSERT_TRUE(again.Open());
    std::vector<CodeMatch> found;
    EXPECT_EQ(again.Search("600000", found), 1);
    EXPECT_EQ(peer.Rows().size(), 1u);
}

TEST_F(CodeTableTest, ReportReplacesOnlyItsMarketAndStoresTheColumns)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    const std::string sh = Rec("600000", "PF银行", TYPE_A_SHARE) + Rec("000001", "SZ指数", TYPE_INDEX)
        + Rec("900901", "YD B股", TYPE_B_SHARE);
    ASSERT_EQ(table.Update("SH", sh), 1);
    ASSERT_EQ(table.Update("SZ", Rec("000002", "WK A", TYPE_A_SHARE) + Rec("300001", "TRD", TYPE_A_SHARE)),
              1);
    ASSERT_EQ(table.Update("SZ", Rec("399001", "SZ CZ", TYPE_INDEX)), 1);

    auto initials = [](const char* utf8) { return GetPinyinInitials(Utf8ToGbk(utf8)); };
    const std::vector<Row> expected = {
        {"600000", "PF银行", 0, -2145386496, initials("PF银行")},
        {"000001", "SZ指数", 0, 4194304, initials("SZ指数")},
        {"900901", "YD B股", 0, -2146435072, initials("YD B股")},
        {"399001", "SZ CZ", 1, 4194304, initials("SZ CZ")},
    };
    Peer peer(path);
    EXPECT_EQ(peer.Rows(), expected);

    std::vector<CodeMatch> found = Find(table, "0");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].code, "000001");
    EXPECT_EQ(found[0].name, Utf8ToGbk("SZ指数"));
    EXPECT_EQ(found[0].market, MARKET_SH);
    EXPECT_TRUE(Find(table, "000002").empty());
    EXPECT_EQ(Find(table, "399001").at(0).market, MARKET_SZ);

    // The copy read back at start-up answers like the one kept up to date.
    CCodeTable reopened;
    ASSERT_TRUE(reopened.Open(path));
    for (const char* typed : {"0", "9", "sz", "银行", "b"}) {
        std::vector<CodeMatch> a, b;
        EXPECT_EQ(reopened.Search(Utf8ToGbk(typed), a), table.Search(Utf8ToGbk(typed), b));
        EXPECT_EQ(a, b) << typed;
    }
}

TEST_F(CodeTableTest, RefusedReportsLeaveTheDatabaseAlone)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE)), 1);
    const std::string one = Rec("600001", "HDGS", TYPE_A_SHARE);
    EXPECT_EQ(table.Update("HK", one), 0);
    EXPECT_EQ(table.Update("sh", one), 0);
    EXPECT_EQ(table.Update("SH", ""), 0);
    EXPECT_EQ(table.Update("SH", one + "x"), 0);            // ragged
    EXPECT_EQ(table.Update("SH", one.substr(0, 33)), 0);   // shorter than a record
    Peer peer(path);
    ASSERT_EQ(peer.Rows().size(), 1u);
    EXPECT_EQ(peer.Rows()[0].code, "600000");
    EXPECT_EQ(Find(table, "60").size(), 1u);
}

TEST_F(CodeTableTest, OddRecords)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    const std::string noNul(20, 'N');  // a name filling its field without a terminator
    std::string records = Rec("600001", "12345", TYPE_A_SHARE)  // digits only: no initials
        + Rec("600002", "", TYPE_A_SHARE)                          // empty name
        + Rec("600003", "***", TYPE_A_SHARE)                       // punctuation only
        + EncodeCodeRecord({"6000040000", noNul, 7})               // both fields full
        + EncodeCodeRecord({"600005", "\xFF" "AB\x81", 8})     // invalid GBK
        + Rec("600006", "GOOD", TYPE_A_SHARE);
    // Bytes after a field's terminator are ignored.
    std::string trailing = Rec("600007", "OK", TYPE_A_SHARE);
    trailing[8] = 'Z';
    trailing[29] = 'Q';
    records += trailing;
    ASSERT_EQ(table.Update("SH", records), 1);

    Peer peer(path);
    const std::vector<Row> rows = peer.Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].code, "6000040000");
    EXPECT_EQ(rows[0].name, noNul);
    EXPECT_EQ(rows[0].initials, GetPinyinInitials(noNul));
    EXPECT_EQ(rows[0].type, 7);
    EXPECT_EQ(rows[1].code, "600005");
    EXPECT_EQ(rows[1].name, GbkToUtf8("\xFF" "AB\x81"));
    EXPECT_EQ(rows[2].code, "600006");
    EXPECT_EQ(rows[3].code, "600007");
    EXPECT_EQ(rows[3].name, "OK");

    // The initials hold AB at position 0, the name (after its replaced byte) at 1.
    EXPECT_EQ(Codes(Find(table, "ab")), std::vector<std::string>({"600005", "600005"}));
    EXPECT_EQ(Find(table, "6000040000").size(), 0u);  // nine bytes and more find nothing
    EXPECT_EQ(Find(table, "60000400").size(), 1u);
    EXPECT_EQ(Find(table, "nnnnnnnn").size(), 1u);    // name and initials, both at position 0
}

TEST_F(CodeTableTest, FailedReportKeepsTheMarketsPreviousEntries)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE) + Rec("600004", "BYJC", TYPE_A_SHARE)),
              1);
    ASSERT_EQ(table.Update("SZ", Rec("000001", "PAYH", TYPE_A_SHARE)), 1);
    Peer peer(path);
    const std::vector<Row> before = peer.Rows();
    // An insert that fails half-way through the report.
    ASSERT_TRUE(peer.Exec("create trigger refuse before insert on CodeTable when "
                          "new.StkLable='600666' begin select raise(abort, 'refused'); end;"));
    const std::string report = Rec("600100", "TFGF", TYPE_A_SHARE)
        + Rec("600666", "BAD", TYPE_A_SHARE) + Rec("600200", "JSWZ", TYPE_A_SHARE);
    EXPECT_EQ(table.Update("SH", report), 0);
    EXPECT_EQ(peer.Rows(), before);
    EXPECT_EQ(Codes(Find(table, "600")), std::vector<std::string>({"600000", "600004"}));
    EXPECT_TRUE(Find(table, "tfgf").empty());

    // The connection is usable afterwards: no transaction was left open.
    ASSERT_TRUE(peer.Exec("drop trigger refuse;"));
    EXPECT_EQ(table.Update("SH", report), 1);
    EXPECT_EQ(Codes(Find(table, "600")), std::vector<std::string>({"600100", "600666", "600200"}));
    EXPECT_EQ(Codes(Find(table, "000001")), std::vector<std::string>({"000001"}));
}

TEST_F(CodeTableTest, LockedDatabase)
{
    {
        CCodeTable table;
        ASSERT_TRUE(table.Open(path));
        ASSERT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE)), 1);
        ASSERT_EQ(table.Update("SZ", Rec("000001", "PAYH", TYPE_A_SHARE)), 1);
    }
    CCodeTable table;
    table.SetBusyTimeout(100);
    ASSERT_TRUE(table.Open(path));
    Peer peer(path);
    const std::vector<Row> before = peer.Rows();
    ASSERT_TRUE(peer.Exec("begin exclusive;"));
    EXPECT_EQ(table.Update("SH", Rec("600001", "HDGS", TYPE_A_SHARE)), 0);
    // The lookup does not wait for the file and still knows what it holds.
    std::vector<CodeMatch> found;
    EXPECT_EQ(table.Search("6000", found), 1);

    // Started while the file is locked: nothing to show, nothing written.
    CCodeTable late;
    late.SetBusyTimeout(100);
    EXPECT_FALSE(late.Open(path));
    found.clear();
    EXPECT_EQ(late.Search("6000", found), 0);
    EXPECT_EQ(late.Update("SH", Rec("600001", "HDGS", TYPE_A_SHARE)), 0);

    ASSERT_TRUE(peer.Exec("commit;"));
    EXPECT_EQ(peer.Rows(), before);
    // Once the lock is gone an update succeeds and the whole table becomes searchable.
    ASSERT_EQ(late.Update("SH", Rec("600001", "HDGS", TYPE_A_SHARE)), 1);
    // The SZ entry read from the file keeps its place before the new SH one.
    EXPECT_EQ(Codes(Find(late, "0000")), std::vector<std::string>({"000001", "000001", "600001"}));
}

TEST_F(CodeTableTest, DamagedFileIsNeitherUsedNorOverwritten)
{
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    WriteFile(path, garbage);
    CCodeTable table;
    table.SetBusyTimeout(100);
    EXPECT_FALSE(table.Open(path));
    EXPECT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE)), 0);
    std::vector<CodeMatch> found;
    EXPECT_EQ(table.Search("600000", found), 0);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(ReadFile(path), garbage);

    // A path that cannot be opened at all.
    CCodeTable nowhere;
    EXPECT_FALSE(nowhere.Open(tmp.File("missing/folder/cod.db")));
    EXPECT_EQ(nowhere.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE)), 0);
    EXPECT_EQ(nowhere.Search("600000", found), 0);
}

TEST_F(CodeTableTest, LookupByPosition)
{
    {
        CCodeTable create;
        ASSERT_TRUE(create.Open(path));
    }
    Peer peer(path);
    peer.Insert("016000", "甲乙", 0, "JY");
    peer.Insert("600600", "中国平安", 0, "ZGPA");
    peer.Insert("160060", "X中国平安", 1, "XZGPA");
    peer.Insert("000600", nullptr, 1, "PAB");
    peer.Insert("600036", "平安银行", 1, nullptr);
    peer.Insert("1_3%5", "百分_号", 0, "ab%");
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));

    // Position 0 first, then 1, ... each in table order; an entry once per position.
    EXPECT_EQ(Codes(Find(table, "600")),
              std::vector<std::string>({"600600", "600036", "160060", "016000", "600600", "000600"}));
    EXPECT_EQ(Codes(Find(table, "  600\t")), Codes(Find(table, "600")));
    // Case of ASCII letters is ignored; NULL columns match nothing, but a name without stored
    // initials is still found by its own (平安银行: PAYH).
    EXPECT_EQ(Codes(Find(table, "pa")),
              std::vector<std::string>({"000600", "600036", "600600", "160060"}));
    // Four Chinese characters use one pattern, three use three positions.
    EXPECT_EQ(Codes(Find(table, "中国平安")), std::vector<std::string>({"600600"}));
    EXPECT_EQ(Codes(Find(table, "中国平")), std::vector<std::string>({"600600", "160060"}));
    EXPECT_TRUE(Find(table, "中国平安A").empty());
    EXPECT_TRUE(Find(table, "123456789").empty());
    EXPECT_TRUE(Find(table, "   ").empty());
    EXPECT_TRUE(Find(table, "").empty());
    // Typed '_' and '%' are wildcards.
    EXPECT_EQ(Codes(Find(table, "6_0")),
              std::vector<std::string>({"600600", "600036", "160060", "016000", "600600", "000600"}));
    // Every column with at least s characters matches at s: five 6-character codes give
    // positions 0..6, the 5-character code 0..5.
    EXPECT_EQ(Find(table, "%").size(), 5u * 7u + 6u);
    EXPECT_EQ(Codes(Find(table, "3%5")), std::vector<std::string>({"1_3%5"}));
    EXPECT_EQ(Codes(Find(table, "_号")), std::vector<std::string>({"1_3%5"}));

    // Typed ASCII is matched eight characters at a time; texts shorter and longer than that,
    // capitals, wildcards at either end and characters that are no ASCII must come out as LIKE
    // has them (Find compares).
    peer.Insert("ABCDEFGHIJ", "abcdefgh", 0, "aBcDeFgH");
    peer.Insert("A", "中a中b", 1, "Ab");
    peer.Insert("600600600", "x_y", 0, "HGFEDCBA");
    CCodeTable again;
    ASSERT_TRUE(again.Open(path));
    size_t found = 0;
    for (const char* typed : {"a", "A", "h", "H", "_", "__", "_b", "a_", "a_c", "b_d_f_h", "abcdefgh", "ABCDEFGH",
                              "________", "bcdefghi", "gh", "hg", "x_y", "006", "600600", "_6_", "z"})
        found += Find(again, typed).size();
    EXPECT_GT(found, 100u);
    // Eight typed characters are searched at the start only; "ABCDEFGHIJ" holds BCDEFGHI at 1.
    EXPECT_TRUE(Find(again, "bcdefghi").empty());
    // H first in HGFEDCBA, third in 百分_号 (BFH), fourth in 平安银行 (PAYH), eighth in all three
    // texts of ABCDEFGHIJ, which is listed once there.
    EXPECT_EQ(Codes(Find(again, "h")), std::vector<std::string>({"600600600", "1_3%5", "600036", "ABCDEFGHIJ"}));
}

TEST_F(CodeTableTest, OtherReadingsFindNamesTheStoredInitialsMiss)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SH", Rec("601963", "重庆银行", TYPE_A_SHARE) + Rec("601318", "中国平安", TYPE_A_SHARE)
                                     + Rec("603776", "永安行", TYPE_A_SHARE) + Rec("605098", "行动教育", TYPE_A_SHARE)
                                     + Rec("600000", "浦发银行", TYPE_A_SHARE)),
              1);
    // The stored initials stay one letter per character, the customary reading.
    Peer peer(path);
    const std::vector<Row> rows = peer.Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].initials, "ZQYH");
    EXPECT_EQ(rows[2].initials, "YAH");

    EXPECT_EQ(Codes(Find(table, "cqyh")), std::vector<std::string>({"601963"}));
    EXPECT_EQ(Codes(Find(table, "ZQYH")), std::vector<std::string>({"601963"}));
    EXPECT_EQ(Codes(Find(table, "yax")), std::vector<std::string>({"603776"}));
    EXPECT_EQ(Codes(Find(table, "xdjy")), std::vector<std::string>({"605098"}));
    // Position by position in table order, whichever initials matched; an entry matching by
    // several of them at one position is listed once there (Y of 浦发银行: PFYH and PFYX).
    EXPECT_EQ(Codes(Find(table, "x")), std::vector<std::string>({"605098", "603776", "601963", "600000"}));
    EXPECT_EQ(Codes(Find(table, "y")), std::vector<std::string>({"603776", "601963", "600000", "605098"}));
    EXPECT_EQ(Codes(Find(table, "h")), std::vector<std::string>({"605098", "603776", "601963", "600000"}));
    // Wildcards reach the other readings as they reach the stored initials.
    EXPECT_EQ(Codes(Find(table, "c_y")), std::vector<std::string>({"601963"}));
    // The matches carry the stored initials, whichever matched.
    EXPECT_EQ(Find(table, "cqyh").at(0).initials, "ZQYH");

    // Read back from the file, the copy finds the same.
    CCodeTable reopened;
    ASSERT_TRUE(reopened.Open(path));
    for (const char* typed : {"cqyh", "x", "y", "h", "c_y", "b"}) {
        std::vector<CodeMatch> a, b;
        EXPECT_EQ(reopened.Search(Utf8ToGbk(typed), a), table.Search(Utf8ToGbk(typed), b));
        EXPECT_EQ(a, b) << typed;
    }
    // A file written by tables that read 重 as C: the name's own initials are found too.
    ASSERT_TRUE(peer.Exec("update CodeTable set StkPY='CQYH' where StkLable='601963';"));
    CCodeTable older;
    ASSERT_TRUE(older.Open(path));
    EXPECT_EQ(Codes(Find(older, "zqyh")), std::vector<std::string>({"601963"}));
    EXPECT_EQ(Find(older, "zqyh").at(0).initials, "CQYH");
}

TEST_F(CodeTableTest, UpdatesOnOneThreadWhileTheOtherSearches)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    std::string first, second;
    for (int i = 0; i < 300; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "60%04d", i);
        first += Rec(code, "QA", TYPE_A_SHARE);
        std::snprintf(code, sizeof code, "00%04d", i);
        second += Rec(code, "QB", TYPE_A_SHARE);
    }
    ASSERT_EQ(table.Update("SZ", Rec("399001", "SZCZ", TYPE_INDEX)), 1);
    ASSERT_EQ(table.Update("SH", first), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread link([&] {
        for (int i = 0; i < 40; ++i)
            if (table.Update("SH", i % 2 == 0 ? second : first) != 1)
                ++failures;
        stop = true;
    });
    int searches = 0;
    while (!stop || searches < 100) {
        std::vector<CodeMatch> found;
        // Always one whole report, never a mixture or nothing.
        if (table.Search("q", found) != 300 || found.front().name != found.back().name)
            ++failures;
        found.clear();
        if (table.Search("399001", found) != 1)
            ++failures;
        ++searches;
    }
    link.join();
    EXPECT_EQ(failures, 0);
    Peer peer(path);
    EXPECT_EQ(peer.Rows().size(), 301u);
}

TEST_F(CodeTableTest, RowOrderSurvivesRowidsPickedAtRandom)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE) + Rec("600004", "BYJC", TYPE_A_SHARE)),
              1);
    // Once the largest rowid is taken SQLite gives new rows free rowids at random, so the
    // rows of a report are no longer in report order nor after the old ones.
    Peer peer(path);
    ASSERT_TRUE(peer.Exec("insert into CodeTable(rowid, StkLable, StkName, Market, Type, StkPY) "
                          "values(9223372036854775807, '000300', 'HS300', 1, 0, 'HS');"));
    CCodeTable reopened;
    ASSERT_TRUE(reopened.Open(path));
    std::string report;
    for (int i = 0; i < 50; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "60%04d", i);
        report += Rec(code, "XYZ", TYPE_A_SHARE);
    }
    ASSERT_EQ(reopened.Update("SH", report), 1);
    // Find holds the order to the one the database gives.
    EXPECT_EQ(Find(reopened, "60").size(), 50u);
    EXPECT_EQ(Find(reopened, "xyz").size(), 50u);
    EXPECT_FALSE(Find(reopened, "0").empty());
}

TEST_F(CodeTableTest, CopyIsReadAgainWhenTheFileChangedUnderneath)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SZ", Rec("000001", "PAYH", TYPE_A_SHARE)), 1);
    ASSERT_EQ(table.Update("SH", Rec("600000", "PFYH", TYPE_A_SHARE)), 1);
    // Another writer adds an SH row the copy does not know; the next SH report deletes more
    // rows than the copy holds, and the copy is read again from the file.
    Peer peer(path);
    peer.Insert("600009", "上海机场", 0, "SHJC");
    peer.Insert("000002", "万科A", 1, "WKA");
    ASSERT_EQ(table.Update("SH", Rec("600010", "BGGF", TYPE_A_SHARE)), 1);
    EXPECT_EQ(Codes(Find(table, "0000")),
              std::vector<std::string>({"000001", "000002", "000001", "000002"}));
    EXPECT_EQ(Codes(Find(table, "6000")), std::vector<std::string>({"600010"}));
}

TEST(CodeTableNames, GbkNamesComeBackAsTheyWent)
{
    // The copy returns a report's GBK name bytes as they came, where the stored UTF-8 name
    // has no replacement character; that relies on every valid GBK character converting
    // back to itself.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string gbk = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = GbkToUtf8(gbk);
            if (utf8.find("\xEF\xBF\xBD") == std::string::npos) {
                ASSERT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << lead << " " << trail;
            }
        }
    }
    for (int c = 0; c < 0x100; ++c) {
        const std::string gbk(1, static_cast<char>(c));
        const std::string utf8 = GbkToUtf8(gbk);
        if (utf8.find("\xEF\xBF\xBD") == std::string::npos) {
            ASSERT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << c;
        }
    }
}
