// The 自选股 list, its store file and the price alerts' edge rule, without a window or a link.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "diag_capture.h"
#include "market/quote_records.h"
#include "test_paths.h"
#include "watch/alert_evaluator.h"
#include "watch/watch_quotes.h"
#include "watch/watch_store.h"

namespace {

// Builds a condition set from optionals in the order price floor, price ceiling, rise, fall. An
// empty optional, written {} at the call, leaves that condition unset, so Conditions({}, 9.90)
// watches only for a price of 9.90 or less.
AlertConditions Conditions(std::optional<double> atLeast, std::optional<double> atMost,
                           std::optional<double> rise = {}, std::optional<double> fall = {})
{
    AlertConditions c;
    c[AlertKind::PriceAtLeast] = atLeast;
    c[AlertKind::PriceAtMost] = atMost;
    c[AlertKind::RiseAtLeast] = rise;
    c[AlertKind::FallAtLeast] = fall;
    return c;
}

// The result of Add is dropped, so pass a well-formed six-digit code; a refused one would show
// only in later expectations.
WatchList ListWith(const std::string& code, const AlertConditions& c)
{
    WatchList list;
    list.Add(code);
    list.SetAlerts(code, c);
    return list;
}

} // namespace

// Each step is one quote of 600000 (现价 and 涨幅% as the table shows them) at a time; the
// texts of the alerts that fire at that step are listed.
TEST(PriceAlerts, FireWhenTheirConditionBecomesTrue)
{
    struct Step {
        const char* last;
        const char* pct;
        // The clock is an argument of Evaluate, so a case can step past the one-minute limit
        // without waiting.
        int64_t ms;
        std::vector<std::string> fired;
    };
    struct Case {
        const char* name;
        AlertConditions alerts;
        std::vector<Step> steps;
    };
    // Shared start of every price alert text, for ≤ as well as ≥. Rise and fall texts carry 涨幅 or
    // 跌幅 instead and are spelled out in full.
    const std::string up = "600000 浦发银行 现价 ";
    // In the one-a-minute case, the crossing at 20000 falls within a minute of the alert at 0 and
    // is used up: 70000 stays silent although the minute is over, because the condition never went
    // false in between. The drop at 80000 re-arms it and 90000 fires. In the no-quote case, a last
    // of 0.00 would satisfy both "≤ 20" and the 100% fall if it were taken as a real price.
    const Case cases[] = {
        {"crossing up fires once, staying above fires nothing",
         Conditions(10.50, {}),
         {{"10.40", "0.00", 0, {}},
          {"10.52", "1.15", 1000, {up + "10.52 ≥ 10.50"}},
          {"10.60", "1.92", 2000, {}},
          {"10.50", "0.96", 3000, {}}}},
        {"crossing down",
         Conditions({}, 9.90),
         {{"10.00", "0.00", 0, {}}, {"9.90", "-1.00", 1000, {up + "9.90 ≤ 9.90"}}, {"9.80", "-2.00", 2000, {}}}},
        {"already true at the first report fires once",
         Conditions(10.00, {}, 1.0),
         {{"10.52", "1.15", 0, {up + "10.52 ≥ 10.00", "600000 浦发银行 涨幅 1.15% ≥ 1.00%"}},
          {"10.53", "1.25", 1000, {}}}},
        {"re-armed only after false, and then fires again",
         Conditions(10.50, {}),
         {{"10.60", "0", 0, {up + "10.60 ≥ 10.50"}},
          {"10.70", "0", 61000, {}},
          {"10.40", "0", 62000, {}},
          {"10.55", "0", 123000, {up + "10.55 ≥ 10.50"}}}},
        {"at most one a minute: a crossing within it is dropped",
         Conditions(10.50, {}),
         {{"10.60", "0", 0, {up + "10.60 ≥ 10.50"}},
          {"10.40", "0", 10000, {}},
          {"10.60", "0", 20000, {}},
          {"10.61", "0", 70000, {}},
          {"10.40", "0", 80000, {}},
          {"10.60", "0", 90000, {up + "10.60 ≥ 10.50"}}}},
        {"a code with no quote counts as false",
         Conditions({}, 20.0, {}, 1.0),
         {{"", "", 0, {}},
          {"0.00", "-100.00", 1000, {}},
          {"9.00", "-2.50", 2000, {up + "9.00 ≤ 20.00", "600000 浦发银行 跌幅 2.50% ≥ 1.00%"}}}},
        {"a fall is a negative change; a rise alert ignores it",
         Conditions({}, {}, 2.0, 2.0),
         {{"9.70", "-3.00", 0, {"600000 浦发银行 跌幅 3.00% ≥ 2.00%"}},
          {"10.30", "3.00", 1000, {"600000 浦发银行 涨幅 3.00% ≥ 2.00%"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One evaluator per case: its state must last through the steps, but must not carry over
        // into the next case.
        AlertEvaluator evaluator;
        evaluator.SetAlerts(ListWith("600000", c.alerts));
        for (const Step& s : c.steps) {
            // Evaluate appends to the vector, so each step needs an empty one to show just its own
            // alerts.
            std::vector<FiredAlert> fired;
            // The name goes in as GBK bytes, while the expected texts hold it as 浦发银行 in the
            // encoding of this source.
            evaluator.Evaluate("600000", "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", s.last, s.pct, s.ms, fired);
            std::vector<std::string> texts;
            for (const FiredAlert& f : fired)
                texts.push_back(f.Text());
            // Comparing whole vectors checks the order too: when two conditions fire on one quote,
            // the price alert comes before the rise or fall alert.
            EXPECT_EQ(texts, s.fired) << "at " << s.ms << " ms, 现价 " << s.last;
        }
    }
    // A code that is not watched is not evaluated, and a changed limit starts afresh.
    AlertEvaluator evaluator;
    evaluator.SetAlerts(ListWith("600000", Conditions(10.0, {})));
    std::vector<FiredAlert> fired;
    evaluator.Evaluate("600001", "", "11.00", "0", 0, fired);
    evaluator.Evaluate("600000", "", "11.00", "0", 0, fired);
    ASSERT_EQ(fired.size(), 1u);
    // Only the ceiling of 5.0 is new, and 11.00 does not meet it. The floor of 10.0 is unchanged
    // and still counts as true, so nothing fires.
    evaluator.SetAlerts(ListWith("600000", Conditions(10.0, 5.0)));
    evaluator.Evaluate("600000", "", "11.00", "0", 1000, fired);
    EXPECT_EQ(fired.size(), 1u) << "an unchanged condition keeps its state";
    // Moving the floor from 10.0 to 10.5 drops its state, the one-minute limit included: 11.00
    // fires at 2000 ms although the last alert was at 0.
    evaluator.SetAlerts(ListWith("600000", Conditions(10.5, 5.0)));
    evaluator.Evaluate("600000", "", "11.00", "0", 2000, fired);
    EXPECT_EQ(fired.size(), 2u) << "a new limit is evaluated afresh";
}

TEST(WatchListText, ConditionsAndOptionsReadBackOrAreRefused)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Limits are plain decimals above zero: exponents, signs and nan are refused. A percentage may
    // reach 100 but not 100.01, and a bare ">" or a trailing comma spoils the whole option.
    const Case options[] = {
        {"600000:price>=10.5", true}, {"000001:price<=9,rise>=5,fall>=3", true},
        {"600000:fall>=100", true},  {"600000:rise>=100.01", false},
        {"600000:price>=0", false},  {"600000:price>=-1", false},
        {"600000:price>=1e3", false}, {"600000:price>10", false},
        {"600000:", false},          {"60000:price>=1", false},
        {"600000:price>=1,", false}, {"600000 price>=1", false},
        {"600000:price>=nan", false}, {"600000:price>=1000001", false},
    };
    for (const Case& c : options) {
        std::string code, error;
        AlertConditions a;
        EXPECT_EQ(ParseAlertOption(c.text, &code, &a, &error), c.ok) << c.text << ": " << error;
    }

    WatchList list;
    EXPECT_EQ(list.Add("600000"), WatchList::AddResult::Added);
    EXPECT_EQ(list.Add("000001"), WatchList::AddResult::Added);
    EXPECT_EQ(list.Add("600000"), WatchList::AddResult::AlreadyListed);
    EXPECT_EQ(list.Add("60000x"), WatchList::AddResult::BadCode);
    // 12.345678 has more decimals than the two an alert text shows, so the equality check below
    // fails if Serialize rounds.
    list.SetAlerts("000001", Conditions(12.345678, 0.01, 9.99, 0.5));
    // -1 moves a code one place up. 000001 goes from second to first, and the second call returns
    // false because there is no place above.
    EXPECT_TRUE(list.Move("000001", -1));
    EXPECT_FALSE(list.Move("000001", -1));
    WatchList back;
    ASSERT_TRUE(WatchList::Parse(list.Serialize(), &back)) << list.Serialize();
    EXPECT_EQ(back, list);
    EXPECT_EQ(back.Entries()[0].code, "000001");

    // One bad line refuses the whole text: a different header, a repeated code, a limit that is no
    // number, seven digits, a blank line or a double space.
    const char* damaged[] = {
        "", "QVWATCH 2\n600000\n", "QVWATCH 1\n600000\n600000\n", "QVWATCH 1\n600000 price>=x\n",
        "QVWATCH 1\n6000001\n", "QVWATCH 1\n\n", "QVWATCH 1\n600000  price>=1\n",
    };
    for (const char* text : damaged) {
        WatchList out;
        // Filled beforehand, so that Empty() below proves a failed Parse clears its output instead
        // of leaving the old entries.
        out.Add("600000");
        EXPECT_FALSE(WatchList::Parse(text, &out)) << text;
        EXPECT_TRUE(out.Empty());
    }
    // The cap holds for adding and for reading.
    WatchList full;
    std::string text = "QVWATCH 1\n";
    // Codes run from 000000 upwards. kMaxCodes must stay below 1000000, or 999999 would already be
    // listed and the check for Full would no longer test the cap.
    for (size_t i = 0; i < WatchList::kMaxCodes; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06zu", i);
        ASSERT_EQ(full.Add(code), WatchList::AddResult::Added);
        text += std::string(code) + "\n";
    }
    EXPECT_EQ(full.Add("999999"), WatchList::AddResult::Full);
    WatchList read;
    EXPECT_TRUE(WatchList::Parse(text, &read));
    EXPECT_FALSE(WatchList::Parse(text + "999999\n", &read));
}

TEST(WatchStoreFile, RoundTripModeAndADamagedFileSetAside)
{
    TempDir dir;
    // The test does not create cfg itself; Save has to, and the folder's mode is checked below.
    const WatchStore store(dir.File("cfg"));
    EXPECT_TRUE(store.Load().Empty()) << "no file yet";
    WatchList list = ListWith("600000", Conditions(10.5, {}, {}, 3));
    list.Add("300750");
    ASSERT_TRUE(store.Save(list));
    EXPECT_EQ(store.Load(), list);
    struct stat st {};
    ASSERT_EQ(::stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.File("cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Damaged twice: each copy is kept under its own name, the list starts empty, and the next
    // save writes a good file again.
    for (const char* bad : {"QVWATCH 1\n600000 price>=oops\n", "\x00\xff garbage"}) {
        WriteFile(store.FilePath(), bad);
        // Set up before Load so that it catches the message Load writes.
        DiagCapture diag;
        EXPECT_TRUE(store.Load().Empty());
        EXPECT_TRUE(diag.Has("is damaged; kept as")) << diag.All();
    }
    // The first copy keeps the name .bad and the second takes .bad.1, so an earlier copy is not
    // overwritten.
    EXPECT_EQ(ReadFile(store.FilePath() + ".bad"), "QVWATCH 1\n600000 price>=oops\n");
    EXPECT_TRUE(std::filesystem::exists(store.FilePath() + ".bad.1"));
    EXPECT_FALSE(std::filesystem::exists(store.FilePath()));
    ASSERT_TRUE(store.Save(list));
    EXPECT_EQ(store.Load(), list);

    // A file that does not read (no permission, or too large with every damaged-copy name
    // taken) is not saved over: the list it may hold is not lost to the next change.
    const std::string stored = ReadFile(store.FilePath());
    ASSERT_EQ(::chmod(store.FilePath().c_str(), 0), 0);
    // Root can read a file of mode 0, so Load would succeed and these expectations would not
    // apply.
    if (::access(store.FilePath().c_str(), R_OK) != 0) { // not as root
        EXPECT_TRUE(store.Load().Empty());
        DiagCapture diag;
        EXPECT_FALSE(store.Save(ListWith("000001", {})));
        EXPECT_TRUE(diag.Has("not saved over it")) << diag.All();
    }
    // The mode must be restored before the file can be read back and compared with its earlier
    // content.
    ASSERT_EQ(::chmod(store.FilePath().c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(store.FilePath()), stored);
    // Starts at 2 because .bad and .bad.1 exist from the damaged files above; after the loop no
    // name is free.
    for (int i = 2; i < WatchStore::kMaxDamagedCopies; ++i)
        WriteFile(store.FilePath() + ".bad." + std::to_string(i), "taken");
    // The header adds 10 bytes to kMaxFileBytes, which puts the file just over the size limit.
    const std::string huge = "QVWATCH 1\n" + std::string(WatchStore::kMaxFileBytes, '#');
    WriteFile(store.FilePath(), huge);
    {
        DiagCapture diag;
        EXPECT_TRUE(store.Load().Empty());
        EXPECT_TRUE(diag.Has("could not be set aside")) << diag.All();
    }
    EXPECT_FALSE(store.Save(list));
    EXPECT_EQ(ReadFile(store.FilePath()), huge);

    // A folder others may write to is neither read nor written.
    ASSERT_EQ(::chmod(dir.File("cfg").c_str(), 0777), 0);
    EXPECT_TRUE(store.Load().Empty());
}

// The watched rows take their quotes from full and incremental reports like the quote list,
// keep them across a reorder, and evaluate alerts only for the rows a report changed.
TEST(WatchQuotesTable, DrainsReportsKeepsValuesAcrossReordersAndFiresAlerts)
{
    WatchQuotes watch([] {
        return std::unordered_map<std::string, std::string>{{"600000", "PFYH"}, {"000001", "PAYH"}};
    });
    // 999998 is missing from the name map above, which makes its row the unknown one.
    WatchList list = ListWith("600000", Conditions(10.5, {}));
    list.Add("000001");
    list.Add("999998");
    watch.SetList(list);
    ASSERT_EQ(watch.Table().RowCount(), 3);
    EXPECT_TRUE(watch.Unknown(2));
    EXPECT_EQ(watch.Table().Cell(2, COL_NAME), std::string(WatchQuotes::kUnknownNameGbk));

    // Returns one encoded full record, so several can be joined into a single push. The previous
    // close is fixed at 10.00; a last of 10.2 is thus a 2% rise.
    auto report = [](const char* market, const char* code, float last) {
        QuoteReportRecord r;
        r.leading = 1;
        r.SetMarket(market);
        r.SetCode(code);
        r.prevClose = 10.0f;
        r.last = last;
        r.open = r.high = r.low = last;
        return r.Encode();
    };
    // Shanghai's index 000001 is not the Shenzhen share 000001; 600001 is not watched.
    watch.Inbox().Push(NODE_RPT, report("SH", "600000", 10.2f) + report("SH", "000001", 3000.0f)
                                    + report("SZ", "000001", 11.0f) + report("SH", "600001", 5.0f));
    std::vector<FiredAlert> fired;
    std::vector<int32_t> repainted;
    // Replaces the rows on each call, whereas fired keeps growing from one Drain to the next.
    auto repaint = [&](std::span<const int32_t> rows) { repainted.assign(rows.begin(), rows.end()); };
    watch.Drain(0, repaint, fired);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(repainted, (std::vector<int32_t>{0, 1}));
    // 3000.00 here would mean that the index had been matched by code alone, without its market.
    EXPECT_EQ(watch.Table().Cell(1, COL_LAST), "11.00");

    // With false the highest price comes first: 000001 at 11.00 moves above 600000 at 10.20.
    ASSERT_TRUE(watch.Sort(COL_LAST, false));
    EXPECT_EQ(watch.Table().Cell(0, COL_CODE), "000001");
    QuoteUpdateRecord u;
    u.SetMarket("SH");
    u.SetCode("600000");
    u.last = 10.6f;
    // Flags last as present in this incremental record.
    u.hasLast = 1;
    watch.Inbox().Push(NODE_SRPT, u.Encode());
    // 600000 goes from 10.20 to 10.60 and crosses 10.50. Sorting has moved it to row 1, so that is
    // the row to repaint.
    watch.Drain(1000, repaint, fired);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].Text(), "600000 PFYH 现价 10.60 ≥ 10.50");
    EXPECT_EQ(repainted, (std::vector<int32_t>{1}));

    watch.RestoreUserOrder();
    EXPECT_TRUE(watch.InUserOrder());
    EXPECT_EQ(watch.Table().Cell(0, COL_CODE), "600000");
    EXPECT_EQ(watch.Table().Cell(0, COL_LAST), "10.60");
    EXPECT_EQ(watch.Table().Cell(1, COL_LAST), "11.00");
    list.Remove("000001");
    list.Move("999998", -1);
    // Quotes follow the code, not the row: 600000 moves from row 0 to row 1 and still shows 10.60.
    watch.SetList(list);
    EXPECT_EQ(watch.Table().RowCount(), 2);
    EXPECT_EQ(watch.Table().Cell(0, COL_CODE), "999998");
    EXPECT_EQ(watch.Table().Cell(1, COL_LAST), "10.60");
}
