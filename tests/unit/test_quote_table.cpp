#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/data_handle.h"
#include "market/quote_records.h"
#include "market/quote_table.h"
#include "market/stock_type.h"
#include "platform/gbk.h"
#include "platform/sqlite_db.h"
#include "test_paths.h"

namespace {

struct Entry {
    const char* code;
    const char* name; // UTF-8, as the database keeps it
    const char* market;
};

// A shares of both markets, and securities of other types the table must leave out.
const Entry kEntries[] = {
    {"600007", "中国国贸", "SH"}, {"000001", "平安银行", "SZ"}, {"600000", "浦发银行", "SH"},
    {"000001", "上证指数", "SH"}, {"399001", "深证成指", "SZ"}, {"900901", "云赛B股", "SH"},
    {"510050", "50ETF", "SH"},     {"600004", "白云机场", "SH"}, {"300001", "特锐德", "SZ"},
    {"000005", "ST星源", "SZ"},    {"000002", "万科Ａ", "SZ"},
};

void CreateCodeDb(const std::string& path, const std::vector<Entry>& entries)
{
    SqliteDb db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(db.Exec("create table CodeTable(StkLable char(6), StkName char(20), Market int, "
                        "Type int, StkPY char(10));"));
    SqliteTransaction tx(db);
    SqliteStmt ins(db, "insert into CodeTable values(?,?,?,?,?);");
    for (const Entry& e : entries) {
        ins.Reset();
        ins.Bind(1, e.code);
        ins.Bind(2, e.name);
        ins.Bind(3, int64_t{MarketNumber(e.market)});
        ins.Bind(4, int64_t{static_cast<int32_t>(ClassifyStock(e.market, e.code))});
        ins.Bind(5, "X");
        ASSERT_TRUE(ins.Run());
    }
    ASSERT_TRUE(tx.Commit());
}

QuoteReportRecord Rpt(const char* market, const char* code)
{
    QuoteReportRecord r;
    r.SetMarket(market);
    r.SetCode(code);
    r.prevClose = 10.0f;
    r.open = 10.1f;
    r.high = 10.5f;
    r.low = 9.8f;
    r.last = 10.2f;
    r.volume = 1000;
    r.amount = 1234567.5f;
    r.bid = 10.19f;
    r.ask = 10.21f;
    return r;
}

QuoteUpdateRecord Upd(const char* market, const char* code)
{
    QuoteUpdateRecord u;
    u.SetMarket(market);
    u.SetCode(code);
    return u;
}

class QuoteTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateCodeDb(tmp.File("cod.db"), std::vector<Entry>(std::begin(kEntries), std::end(kEntries)));
        ASSERT_TRUE(table.Load(tmp.File("cod.db")));
    }

    std::string Cell(const char* code, int32_t column) const
    {
        return table.Cell(table.Find(code), column);
    }

    // Applies one block through the inbox; returns the changed rows of each repaint.
    std::vector<std::vector<int32_t>> Drain(std::initializer_list<std::pair<int32_t, std::string>> items)
    {
        for (const auto& [kind, bytes] : items)
            inbox.Push(kind, bytes);
        std::vector<std::vector<int32_t>> repaints;
        table.Drain(inbox, [&](std::span<const int32_t> rows) {
            repaints.emplace_back(rows.begin(), rows.end());
        });
        return repaints;
    }

    TempDir tmp;
    QuoteTable table;
    CDataHandle inbox;
};

} // namespace

TEST_F(QuoteTableTest, LoadsTheASharesInCodeOrderWithGbkNames)
{
    const char* codes[] = {"000001", "000002", "000005", "300001", "600000", "600004", "600007"};
    ASSERT_EQ(table.RowCount(), 7);
    for (int32_t r = 0; r < 7; ++r) {
        EXPECT_EQ(table.Cell(r, COL_CODE), codes[r]);
        EXPECT_EQ(table.Find(codes[r]), r);
        for (int32_t c = COL_LAST; c < kQuoteColumnCount; ++c)
            EXPECT_EQ(table.Cell(r, c), "") << r << "/" << c;
    }
    EXPECT_EQ(table.Cell(0, COL_NAME), Utf8ToGbk("平安银行")); // the SZ share, not the SH index
    EXPECT_EQ(table.Cell(1, COL_NAME), "\xCD\xF2\xBF\xC6\xA3\xC1"); // 万科Ａ in GBK
    EXPECT_EQ(table.Find("399001"), -1);
    EXPECT_EQ(table.Find("900901"), -1);
    EXPECT_EQ(table.Find(std::string_view()), -1);
    EXPECT_EQ(table.Find("60000000001"), -1); // longer than any packed code
    EXPECT_EQ(table.Cell(7, COL_CODE), "");
    EXPECT_EQ(table.Cell(0, kQuoteColumnCount), "");
    EXPECT_EQ(table.Cell(-1, 0), "");
}

TEST_F(QuoteTableTest, FirstFullReportFillsEveryCell)
{
    QuoteReportRecord r = Rpt("SH", "600000");
    r.volume = 123456789012;
    const auto repaints = Drain({{NODE_RPT, r.Encode()}});
    ASSERT_EQ(repaints.size(), 1u);
    EXPECT_EQ(repaints[0], std::vector<int32_t>{table.Find("600000")});

    const std::pair<int32_t, const char*> want[] = {
        {COL_LAST, "10.20"}, {COL_CHANGE_PCT, "2.00"}, {COL_CHANGE, "0.20"}, {COL_BID, "10.19"},
        {COL_ASK, "10.21"}, {COL_VOLUME, "123456789012"}, {COL_CUR_VOLUME, "123456789012"},
        {COL_OPEN, "10.10"}, {COL_PREV_CLOSE, "10.00"}, {COL_HIGH, "10.50"}, {COL_LOW, "9.80"},
        {COL_AMOUNT, "1234568"},
    };
    for (const auto& [column, text] : want)
        EXPECT_EQ(Cell("600000", column), text) << QuoteColumnHeader(column);
    EXPECT_EQ(Cell("600004", COL_LAST), ""); // rows without a record stay as they were
}

TEST_F(QuoteTableTest, VolumeRule)
{
    struct Step {
        int64_t volume;
        const char* current;
    } steps[] = {
        {0, "0"},       // both zero
        {500, "500"},   // rise
        {800, "300"},
        {800, "300"},   // no rise: unchanged
        {100, "300"},   // a new day's lower total: unchanged until it rises
        {150, "50"},
        {0, "50"},      // a drop to zero is not "both zero"
    };
    for (const Step& s : steps) {
        QuoteReportRecord r = Rpt("SZ", "000002");
        r.volume = s.volume;
        Drain({{NODE_RPT, r.Encode()}});
        EXPECT_EQ(Cell("000002", COL_VOLUME), std::to_string(s.volume));
        EXPECT_EQ(Cell("000002", COL_CUR_VOLUME), s.current) << s.volume;
    }
    // The difference of the widest totals is exact.
    QuoteReportRecord low = Rpt("SZ", "000005"), high = Rpt("SZ", "000005");
    low.volume = INT64_MIN;
    high.volume = INT64_MAX;
    Drain({{NODE_RPT, low.Encode()}, {NODE_RPT, high.Encode()}});
    EXPECT_EQ(Cell("000005", COL_CUR_VOLUME), "18446744073709551615");
}

TEST_F(QuoteTableTest, PriceRulesOfTheFullReport)
{
    struct Case {
        float last, prev, low;
        const char *lastText, *change, *pct, *lowText;
    } cases[] = {
        {0.0f, 10.0f, 9.8f, "0.00", "0.00", "0.00", "9.80"},       // no trade yet
        {0.000009f, 10.0f, 9.8f, "0.00", "0.00", "0.00", "9.80"},  // below the minimum price
        {9.5f, 10.0f, 10000.0f, "9.50", "-0.50", "-5.00", "0"},   // no low yet
        {9.5f, 10.0f, 9999.0f, "9.50", "-0.50", "-5.00", "9999.00"},
        {9.5f, 10.0f, 9999.001f, "9.50", "-0.50", "-5.00", "0"},
        {5.0f, 0.0f, 4.0f, "5.00", "5.00", "0.00", "4.00"},       // no previous close
        {10.005f, 10.0f, 9.0f, "10.01", "0.01", "0.05", "9.00"},  // single-precision change
    };
    for (const Case& c : cases) {
        QuoteReportRecord r = Rpt("SH", "600004");
        r.last = c.last;
        r.prevClose = c.prev;
        r.low = c.low;
        Drain({{NODE_RPT, r.Encode()}});
        EXPECT_EQ(Cell("600004", COL_LAST), c.lastText) << c.last;
        EXPECT_EQ(Cell("600004", COL_CHANGE), c.change) << c.last;
        EXPECT_EQ(Cell("600004", COL_CHANGE_PCT), c.pct) << c.last;
        EXPECT_EQ(Cell("600004", COL_LOW), c.lowText) << c.low;
    }
}

TEST_F(QuoteTableTest, RecordsAreMatchedByClassificationThenCode)
{
    QuoteReportRecord shIndex = Rpt("SH", "000001"); // the SH index shares its code with an SZ row
    QuoteReportRecord wrongMarket = Rpt("SZ", "600000");
    QuoteReportRecord unknown = Rpt("SH", "601999");
    QuoteReportRecord bShare = Rpt("SH", "900901");
    std::string block = shIndex.Encode() + wrongMarket.Encode() + unknown.Encode() + bShare.Encode();
    auto repaints = Drain({{NODE_RPT, block}});
    ASSERT_EQ(repaints.size(), 1u);
    EXPECT_TRUE(repaints[0].empty());
    EXPECT_EQ(table.RowCount(), 7);
    for (int32_t r = 0; r < table.RowCount(); ++r)
        EXPECT_EQ(table.Cell(r, COL_LAST), "");

    repaints = Drain({{NODE_RPT, Rpt("SZ", "000001").Encode()}});
    EXPECT_EQ(repaints.at(0), std::vector<int32_t>{0});
    EXPECT_EQ(Cell("000001", COL_LAST), "10.20");
}

TEST_F(QuoteTableTest, UpdatesChangeOnlyTheFieldsTheyCarry)
{
    QuoteReportRecord r = Rpt("SH", "600007");
    r.prevClose = 9.994f; // shows "9.99"
    r.last = 10.5f;
    Drain({{NODE_RPT, r.Encode()}});
    ASSERT_EQ(Cell("600007", COL_CHANGE), "0.51");
    ASSERT_EQ(Cell("600007", COL_CHANGE_PCT), "5.06");

    // Neither last price nor previous close: change and percent stay.
    QuoteUpdateRecord u = Upd("SH", "600007");
    u.volume = 1600;
    u.hasVolume = 1;
    u.bid = 10.4f;
    u.hasBid = 1;
    u.last = 99.0f; // not flagged, so not carried
    Drain({{NODE_SRPT, u.Encode()}});
    EXPECT_EQ(Cell("600007", COL_VOLUME), "1600");
    EXPECT_EQ(Cell("600007", COL_CUR_VOLUME), "600");
    EXPECT_EQ(Cell("600007", COL_BID), "10.40");
    EXPECT_EQ(Cell("600007", COL_LAST), "10.50");
    EXPECT_EQ(Cell("600007", COL_CHANGE), "0.51");
    EXPECT_EQ(Cell("600007", COL_CHANGE_PCT), "5.06");

    // A last price: the change is against the previous close as the row shows it (9.99), not
    // the 9.994 the report carried: 1.00 and 10.01 %, where 9.994 would give 9.97 %.
    u = Upd("SH", "600007");
    u.last = 10.99f;
    u.hasLast = 1;
    Drain({{NODE_SRPT, u.Encode()}});
    EXPECT_EQ(Cell("600007", COL_LAST), "10.99");
    EXPECT_EQ(Cell("600007", COL_CHANGE), "1.00");
    EXPECT_EQ(Cell("600007", COL_CHANGE_PCT), "10.01");

    // Only the previous close: the change is 0.
    u = Upd("SH", "600007");
    u.prevClose = 11.0f;
    u.hasPrevClose = 1;
    Drain({{NODE_SRPT, u.Encode()}});
    EXPECT_EQ(Cell("600007", COL_PREV_CLOSE), "11.00");
    EXPECT_EQ(Cell("600007", COL_CHANGE), "0.00");
    EXPECT_EQ(Cell("600007", COL_CHANGE_PCT), "0.00");
    EXPECT_EQ(Cell("600007", COL_LAST), "10.99");

    // Both, with the new previous close read back from its cell; the other fields as well.
    u = Upd("SH", "600007");
    u.prevClose = 10.0f;
    u.hasPrevClose = 1;
    u.last = 9.0f;
    u.hasLast = 1;
    u.open = 9.6f;
    u.hasOpen = 1;
    u.high = 10.2f;
    u.hasHigh = 1;
    u.low = 12000.0f;
    u.hasLow = 1;
    u.amount = 2.5f;
    u.hasAmount = 1;
    u.ask = 9.01f;
    u.hasAsk = 1;
    Drain({{NODE_SRPT, u.Encode()}});
    EXPECT_EQ(Cell("600007", COL_CHANGE), "-1.00");
    EXPECT_EQ(Cell("600007", COL_CHANGE_PCT), "-10.00");
    EXPECT_EQ(Cell("600007", COL_OPEN), "9.60");
    EXPECT_EQ(Cell("600007", COL_HIGH), "10.20");
    EXPECT_EQ(Cell("600007", COL_LOW), "0");
    EXPECT_EQ(Cell("600007", COL_AMOUNT), "3");
    EXPECT_EQ(Cell("600007", COL_ASK), "9.01");
    EXPECT_EQ(Cell("600007", COL_BID), "10.40");
}

TEST_F(QuoteTableTest, UpdateOnAFreshRowWithAPriceOnly)
{
    // No previous close shown yet: it reads as 0, and the percentage shows 0.00.
    QuoteUpdateRecord u = Upd("SZ", "300001");
    u.last = 21.5f;
    u.hasLast = 1;
    Drain({{NODE_SRPT, u.Encode()}});
    EXPECT_EQ(Cell("300001", COL_CHANGE), "21.50");
    EXPECT_EQ(Cell("300001", COL_CHANGE_PCT), "0.00");
    EXPECT_EQ(Cell("300001", COL_VOLUME), "");
}

TEST_F(QuoteTableTest, DrainDropsBadBlocksAndKeepsOrder)
{
    const std::string full = Rpt("SH", "600000").Encode();
    QuoteUpdateRecord u = Upd("SH", "600000");
    u.last = 11.0f;
    u.hasLast = 1;
    const std::string update = u.Encode();

    // Wrong lengths and empty blocks: no change, no repaint.
    auto repaints = Drain({{NODE_SRPT, update.substr(0, 127)},
                           {NODE_RPT, full.substr(0, 70)},
                           {NODE_RPT, full + "x"},
                           {NODE_SRPT, update + update.substr(0, 1)},
                           {NODE_RPT, ""},
                           {NODE_SRPT, ""}});
    EXPECT_TRUE(repaints.empty());
    EXPECT_EQ(Cell("600000", COL_LAST), "");
    EXPECT_EQ(inbox.Pending(), 0u);

    // Other kinds repaint without changes; items apply in arrival order.
    repaints = Drain({{NODE_RPT, full}, {NODE_SRPT, update}, {7, "anything"}, {NODE_SRPT, update}});
    ASSERT_EQ(repaints.size(), 4u);
    EXPECT_EQ(repaints[0], std::vector<int32_t>{4});
    EXPECT_EQ(repaints[1], std::vector<int32_t>{4});
    EXPECT_TRUE(repaints[2].empty());
    EXPECT_TRUE(repaints[3].empty()); // the same values again change no text
    EXPECT_EQ(Cell("600000", COL_LAST), "11.00");
    EXPECT_EQ(Cell("600000", COL_CHANGE), "1.00");

    // Several rows in one block come back in ascending order, each once.
    QuoteReportRecord a = Rpt("SH", "600007"), b = Rpt("SZ", "000002");
    a.last = b.last = 10.3f;
    repaints = Drain({{NODE_RPT, a.Encode() + b.Encode() + a.Encode()}});
    EXPECT_EQ(repaints.at(0), (std::vector<int32_t>{1, 6}));
}

TEST_F(QuoteTableTest, SortsTextByBytesAndTheRestAsNumbers)
{
    auto codes = [&] {
        std::vector<std::string> out;
        for (int32_t r = 0; r < table.RowCount(); ++r)
            out.push_back(table.Cell(r, COL_CODE));
        return out;
    };
    // 名称 by GBK bytes as unsigned: ASCII first, then 白 B0D7 < 平 C6BD < 浦 C6D6 < 特 CCD8 <
    // 万 CDF2 < 中 D6D0 (by UTF-8 bytes 中 E4B8AD would lead the Chinese names).
    ASSERT_TRUE(table.Sort(COL_NAME, true));
    EXPECT_EQ(codes(), (std::vector<std::string>{"000005", "600004", "000001", "600000", "300001",
                                                 "000002", "600007"}));
    ASSERT_TRUE(table.Sort(COL_CODE, false));
    EXPECT_EQ(codes(), (std::vector<std::string>{"600007", "600004", "600000", "300001", "000005",
                                                 "000002", "000001"}));

    // Numbers: empty cells count as 0, negatives below them; "10.50" above "9.50".
    const std::pair<const char*, float> last[] = {{"600000", 10.5f}, {"000002", 9.5f}, {"300001", -1.0f},
                                                  {"600004", 100.0f}};
    std::string block;
    for (const auto& [code, price] : last) {
        QuoteReportRecord r = Rpt(code[0] == '6' ? "SH" : "SZ", code);
        r.last = price;
        block += r.Encode();
    }
    Drain({{NODE_RPT, block}});
    ASSERT_TRUE(table.Sort(COL_LAST, false));
    auto sorted = codes();
    EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.begin() + 3),
              (std::vector<std::string>{"600004", "600000", "000002"}));
    EXPECT_EQ(sorted.back(), "300001");

    // The index follows the rows: a later report lands on the stock's new position.
    for (int32_t r = 0; r < table.RowCount(); ++r)
        EXPECT_EQ(table.Find(table.Cell(r, COL_CODE)), r);
    QuoteReportRecord r = Rpt("SZ", "300001");
    r.last = 2.0f;
    const auto repaints = Drain({{NODE_RPT, r.Encode()}});
    EXPECT_EQ(repaints.at(0), std::vector<int32_t>{table.RowCount() - 1});
    EXPECT_EQ(table.Cell(table.RowCount() - 1, COL_LAST), "2.00");

    EXPECT_FALSE(table.Sort(kQuoteColumnCount, true));
    EXPECT_FALSE(table.Sort(-1, true));
}

TEST_F(QuoteTableTest, NonFiniteValuesShowAsTextAndStillSort)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const std::pair<const char*, float> last[] = {{"600000", nan}, {"600004", inf}, {"600007", -nan},
                                                  {"000001", 3.0f}};
    std::string block;
    for (const auto& [code, price] : last) {
        QuoteReportRecord r = Rpt(code[0] == '6' ? "SH" : "SZ", code);
        r.last = price;
        r.prevClose = price;
        block += r.Encode();
    }
    Drain({{NODE_RPT, block}});
    EXPECT_EQ(Cell("600000", COL_LAST), "nan");
    EXPECT_EQ(Cell("600004", COL_LAST), "inf");
    EXPECT_EQ(Cell("600004", COL_CHANGE), "-nan"); // inf - inf
    for (int32_t column = COL_LAST; column < kQuoteColumnCount; ++column)
        for (bool ascending : {true, false}) {
            ASSERT_TRUE(table.Sort(column, ascending));
            ASSERT_EQ(table.RowCount(), 7);
        }
    ASSERT_TRUE(table.Sort(COL_LAST, true));
    EXPECT_TRUE(table.Cell(0, COL_LAST).find("nan") != std::string::npos);
    EXPECT_EQ(table.Cell(table.RowCount() - 1, COL_LAST), "inf");
}

TEST_F(QuoteTableTest, AnyBytesCostNothingButThemselves)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 600, '\0');
        for (char& ch : bytes)
            ch = static_cast<char>(rng());
        // Some records get a real market and code so that garbage numbers reach the cells.
        if (round % 2 == 0 && bytes.size() >= kQuoteUpdateSize) {
            std::memcpy(bytes.data() + 8, "SH\0\0\0", 5);
            std::memcpy(bytes.data() + 13, "600000\0\0\0\0", 10);
        }
        table.ApplyFullReport(bytes);
        table.ApplyUpdate(bytes);
        inbox.Push(static_cast<int32_t>(rng() % 5), bytes);
    }
    table.Drain(inbox, {});
    table.TakeChangedRows();
    EXPECT_EQ(table.RowCount(), 7);
    for (int32_t column = 0; column < kQuoteColumnCount; ++column)
        ASSERT_TRUE(table.Sort(column, column % 2 == 0));
    EXPECT_NE(table.Find("600000"), -1);
}

// ---- loading from the database file

TEST(QuoteTableLoad, DuplicatedCodesKeepTheFirstPosition)
{
    TempDir tmp;
    // Codes longer than real ones take another road through the index; same rule.
    CreateCodeDb(tmp.File("cod.db"), {{"600000", "甲", "SH"}, {"600000", "乙", "SH"}, {"600001", "丙", "SH"},
                                      {"600000123", "丁", "SH"}, {"600000123", "戊", "SH"}});
    QuoteTable table;
    ASSERT_TRUE(table.Load(tmp.File("cod.db")));
    ASSERT_EQ(table.RowCount(), 5);
    for (const char* code : {"600000", "600000123"}) {
        const int32_t first = table.Find(code);
        ASSERT_GE(first, 0);
        EXPECT_EQ(table.Cell(first, COL_CODE), code);
        EXPECT_TRUE(first == 0 || table.Cell(first - 1, COL_CODE) != code) << code;
    }
    ASSERT_TRUE(table.Sort(COL_NAME, false)); // 乙 D2D2 > 戊 CEEC > 甲 BCD7 > 丁 B6A1 > 丙 B1FB
    EXPECT_EQ(table.Cell(0, COL_NAME), Utf8ToGbk("乙"));
    EXPECT_EQ(table.Find("600000"), 0);
    EXPECT_EQ(table.Find("600000123"), 1);

    QuoteReportRecord r = Rpt("SH", "600000123");
    table.ApplyFullReport(r.Encode());
    EXPECT_EQ(table.TakeChangedRows(), std::vector<int32_t>{1});
    EXPECT_EQ(table.Cell(1, COL_LAST), "10.20");
}

TEST(QuoteTableLoad, MissingTableOrFileGivesAnEmptyTable)
{
    TempDir tmp;
    QuoteTable table;
    {
        SqliteDb db;
        ASSERT_TRUE(db.Open(tmp.File("other.db")));
        ASSERT_TRUE(db.Exec("create table Something(x int);"));
    }
    EXPECT_TRUE(table.Load(tmp.File("other.db")));
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_TRUE(table.Load(tmp.File("new.db"))); // created empty
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_FALSE(table.Load(tmp.File("no/such/folder/cod.db")));
    EXPECT_EQ(table.RowCount(), 0);

    // The program folder's Data/cod.db, with the folder made when missing.
    ScopedEnv dir("QUORVEX_PROGRAM_DIR", tmp.path());
    EXPECT_TRUE(table.Load());
    EXPECT_TRUE(std::filesystem::exists(tmp.File("Data/cod.db")));
    EXPECT_EQ(table.RowCount(), 0);
}

TEST(QuoteTableLoad, AFileThatIsNoDatabaseGivesAnEmptyTable)
{
    TempDir tmp;
    WriteFile(tmp.File("cod.db"), std::string(8192, '\x5A'));
    QuoteTable table;
    EXPECT_FALSE(table.Load(tmp.File("cod.db")));
    EXPECT_EQ(table.RowCount(), 0);
}

TEST(QuoteTableLoad, ADatabaseErrorMidwayKeepsTheRowsRead)
{
    // Rows kept in code order by the table itself, so they stream out without a sort and the
    // damaged pages at the end of the file are met after the first rows were read.
    TempDir tmp;
    const std::string path = tmp.File("cod.db");
    {
        SqliteDb db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(db.Exec("create table CodeTable(StkLable char(6) primary key, StkName char(20), "
                            "Market int, Type int, StkPY char(10)) without rowid;"));
        SqliteTransaction tx(db);
        SqliteStmt ins(db, "insert into CodeTable values(?,?,'0',?,'X');");
        for (int i = 0; i < 3000; ++i) {
            ins.Reset();
            ins.Bind(1, std::to_string(600000 + i));
            ins.Bind(2, std::string(100, 'n'));
            ins.Bind(3, int64_t{static_cast<int32_t>(TYPE_A_SHARE)});
            ASSERT_TRUE(ins.Run());
        }
        ASSERT_TRUE(tx.Commit());
    }
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 100000u);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i)
        bytes[i] = '\xFF';
    WriteFile(path, bytes);

    QuoteTable table;
    EXPECT_FALSE(table.Load(path));
    EXPECT_GT(table.RowCount(), 100);
    EXPECT_LT(table.RowCount(), 3000);
    EXPECT_EQ(table.Cell(0, COL_CODE), "600000");
    EXPECT_EQ(table.Find("600001"), 1);
}
