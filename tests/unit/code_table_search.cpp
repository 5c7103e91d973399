// The in-memory lookup against the LIKE queries it stands in for (with the names' other
// readings beside the table), on the same file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "code_table_data.h"
#include "code_table_reference.h"
#include "market/code_table.h"
#include "market/like_match.h"
#include "market/pinyin.h"
#include "platform/gbk.h"
#include "test_paths.h"

namespace {

std::string Hex(std::string_view s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Pieces of text that LIKE has to get right: ASCII of both cases, the wildcards, Chinese,
// and UTF-8 that is broken in every way SQLite reads specially.
const std::vector<std::string> kPieces = {
    "a", "A", "b", "B", "z", "0", "1", "6", " ", "_", "%", "*", "中", "国", "平",
    "\x80", "\xBF", "\xC0", "\xC3", "\xC3\xA9", "\xE4\xB8", "\xF0\x9F\x98\x80", "\xF8\x88\x80\x80\x80",
    "\xFE", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBD",
    "\xF7\xBF\xBF\xBF\xBF\xBF\xBF", std::string("\0", 1),
};

std::string RandomText(std::mt19937& rng, size_t maxPieces, bool patternish)
{
    std::uniform_int_distribution<size_t> count(0, maxPieces);
    std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> wild(0, 3);
    std::string s;
    for (size_t n = count(rng); n > 0; --n)
        s += patternish && wild(rng) == 0 ? (wild(rng) < 2 ? "%" : "_") : kPieces[piece(rng)];
    return s;
}

} // namespace

TEST(LikeMatch, AgreesWithSqliteLike)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select ?1 like ?2;", -1, &st, nullptr), SQLITE_OK);
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<unsigned> shiftDist(0, 8);
    int failures = 0;
    for (int i = 0; i < 60000 && failures < 5; ++i) {
        const std::string text = RandomText(rng, 9, false);
        const std::string pattern = RandomText(rng, 5, true);
        const unsigned maxShift = shiftDist(rng);
        std::vector<char32_t> chars;
        AppendLikeChars(text, chars);
        const uint32_t shifts = LikePattern(pattern).MatchShifts(chars.data(), chars.size(), maxShift);
        for (unsigned s = 0; s <= maxShift; ++s) {
            const std::string shifted = std::string(s, '_') + pattern;
            sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, shifted.data(), static_cast<int>(shifted.size()),
                              SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            const bool expected = sqlite3_column_int(st, 0) != 0;
            sqlite3_reset(st);
            if (expected != ((shifts >> s & 1u) != 0)) {
                ADD_FAILURE() << "text " << Hex(text) << " pattern " << Hex(shifted)
                              << " like: " << expected;
                ++failures;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

class CodeTableSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        csv = SharesCsvPath();
        if (csv.empty())
            GTEST_SKIP() << "a_shares.csv not found";
        shares = LoadShares(csv);
        ASSERT_GT(shares.size(), 1000u);
        chars = NameCharacters(shares);
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &peer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(peer, 5000);
    }
    void TearDown() override { sqlite3_close_v2(peer); }

    // Typed texts: random ones, and pieces of the codes, initials and names in the table.
    std::vector<std::string> Queries(size_t count)
    {
        std::vector<std::string> queries;
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        static const std::string kAscii = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_% ";
        while (queries.size() < count) {
            std::string q;
            const SecurityRow& r = shares[pick(shares.size())];
            switch (pick(8)) {
            case 0:
            case 1:  // random ASCII, wildcards and spaces
                for (size_t n = pick(11); n > 0; --n)
                    q.push_back(kAscii[pick(kAscii.size())]);
                break;
            case 2:  // random Chinese and ASCII
                for (size_t n = 1 + pick(5); n > 0; --n)
                    q += pick(3) == 0 ? std::string(1, kAscii[pick(kAscii.size())])
                                      : Utf8ToGbk(chars[pick(chars.size())]);
                break;
            case 3: {  // part of a code
                size_t b = pick(r.code.size());
                q = r.code.substr(b, 1 + pick(r.code.size() - b));
                break;
            }
            case 4: {  // part of the initials, any case
                size_t b = pick(r.initials.size());
                q = r.initials.substr(b, 1 + pick(r.initials.size() - b));
                for (char& c : q)
                    if (pick(2) != 0)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                break;
            }
            case 5: {  // part of a name, whole characters
                const std::string gbk = Utf8ToGbk(r.name);
                q = gbk.substr(pick(2) == 0 ? 0 : 2 * pick(gbk.size() / 2 + 1), 1 + pick(8));
                break;
            }
            case 6: {  // a name piece with a wildcard or stray white space
                q = Utf8ToGbk(r.name).substr(0, 2 + 2 * pick(3));
                q.insert(pick(q.size() / 2 + 1) * 2, pick(2) ? "_" : "%");
                if (pick(2) != 0)
                    q = " " + q + "\t";
                break;
            }
            default:  // broken GBK, NULs, odd bytes
                for (size_t n = 1 + pick(8); n > 0; --n)
                    q.push_back(static_cast<char>(pick(4) == 0 ? 0x81 + pick(0x7E) : pick(256)));
                break;
            }
            queries.push_back(q);
        }
        return queries;
    }

    void ExpectSameAnswers(CCodeTable& table, size_t count, const char* phase)
    {
        int failures = 0;
        size_t nonEmpty = 0;
        ASSERT_TRUE(ReferenceAlternatives(peer)) << sqlite3_errmsg(peer);
        for (const std::string& q : Queries(count)) {
            std::vector<CodeMatch> found, expected;
            const int n = table.Search(q, found);
            const int m = ReferenceLikeSearch(peer, q, expected, true);
            ASSERT_GE(m, 0) << sqlite3_errmsg(peer);
            nonEmpty += m > 0;
            if (n != m || found != expected) {
                ADD_FAILURE() << phase << ": typed " << Hex(q) << " found " << n << " expected "
                              << m;
                if (++failures == 5)
                    return;
            }
        }
        // Many inputs must find something, or the comparison proves little.
        EXPECT_GT(nonEmpty, count / 3) << phase;
    }

    void Exec(const std::string& sql)
    {
        ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(peer);
    }

    TempDir tmp;
    std::string path = tmp.File("cod.db");
    sqlite3* peer = nullptr;
    std::string csv;
    std::vector<SecurityRow> shares;
    std::vector<std::string> chars;
    std::mt19937 rng{7};
};

TEST_F(CodeTableSearchTest, SameRowsInTheSameOrderAsTheLikeQueries)
{
    {
        CCodeTable create;
        ASSERT_TRUE(create.Open(path));
    }
    // The listed shares with their initials, as an earlier run would have stored them, and
    // rows no report writes but a file may hold.
    Exec("begin;");
    sqlite3_stmt* ins = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(peer, "insert into CodeTable values(?,?,?,?,?);", -1, &ins, nullptr),
              SQLITE_OK);
    for (const auto& r : shares) {
        sqlite3_bind_text(ins, 1, r.code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, r.market);
        sqlite3_bind_int(ins, 4, static_cast<int32_t>(r.type));
        sqlite3_bind_text(ins, 5, r.initials.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("insert into CodeTable values(NULL, '无代码', 0, 0, 'WDM');"
         "insert into CodeTable values('600999', NULL, 1, 0, NULL);"
         "insert into CodeTable values(NULL, NULL, NULL, NULL, NULL);"
         "insert into CodeTable values('', '', 0, 0, '');"
         "insert into CodeTable values(600123, 12.5, '1', 0, 'ABC');"
         "insert into CodeTable values(x'363030E4B8AD', x'E4B8AD', 1, 0, x'5041');"
         "insert into CodeTable values('6%0_1', '百分_号%', 0, 0, 'B%_H');"
         "insert into CodeTable values(cast(x'80C3363030BF' as text), cast(x'E4B8ADC0AF' as text), 0, 0, 'ZZ');"
         "insert into CodeTable values(cast(x'363030003030' as text), cast(x'E4B8AD00E59BBD' as text), 1, 0, cast(x'5041004243' as text));"
         "insert into CodeTable values('000600', '中国平安中国平安中国平安', 'SH', 0, 'ZGPAZGPAZGPA');"
         "insert into CodeTable values('600600', 'Ａ股ａ', 0.5, 0, 'AGa');"
         "insert into CodeTable values('300600', 'St Café', 2, 0, 'STCAFE');"
         "insert into CodeTable values('399600', '深证', -1, 0, 'SZ');");
    Exec("commit;");

    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ExpectSameAnswers(table, 800, "read from the file");

    // Reports of both markets: shares plus generated funds, bonds and indices.
    std::vector<SecurityRow> sz = shares;
    for (auto& r : GenerateSecurities(rng, MARKET_SZ, 1200, chars))
        sz.push_back(std::move(r));
    ASSERT_EQ(table.Update("SZ", ReportOf(sz, MARKET_SZ)), 1);
    ExpectSameAnswers(table, 500, "after an SZ report");

    std::vector<SecurityRow> sh = GenerateSecurities(rng, MARKET_SH, 1000, chars);
    for (const auto& r : shares)
        sh.push_back(r);
    ASSERT_EQ(table.Update("SH", ReportOf(sh, MARKET_SH)), 1);
    ExpectSameAnswers(table, 500, "after an SH report");

    // A smaller SZ report (every other share, new funds and bonds); the SH rows now come
    // first in the table.
    std::vector<SecurityRow> sz2 = GenerateSecurities(rng, MARKET_SZ, 300, chars);
    for (size_t i = 0; i < shares.size(); i += 2)
        sz2.push_back(shares[i]);
    ASSERT_EQ(table.Update("SZ", ReportOf(sz2, MARKET_SZ)), 1);
    ExpectSameAnswers(table, 400, "after a second SZ report");

    CCodeTable reopened;
    ASSERT_TRUE(reopened.Open(path));
    ExpectSameAnswers(reopened, 400, "read again");
}

// Typing the initials published for a listed share, in full, finds it: by the stored initials
// or by those of the name's other readings (重庆银行 as CQYH, 东阿阿胶 as DEEJ). Published
// initials that no reading of the name gives describe another name; they are listed and must
// stay a rare slip of the list.
TEST_F(CodeTableSearchTest, EveryListedShareIsFoundByItsPublishedInitials)
{
    CCodeTable table;
    ASSERT_TRUE(table.Open(path));
    ASSERT_EQ(table.Update("SH", ReportOf(shares, MARKET_SH)), 1);
    ASSERT_EQ(table.Update("SZ", ReportOf(shares, MARKET_SZ)), 1);

    // Whether the published letters are readings of the name's characters, one by one.
    auto readable = [](const SecurityRow& r) {
        const std::u16string wide = Utf8ToUtf16(r.name);
        std::string letters;  // per initial: its own letter and the others, "|"-separated
        std::vector<std::string> options;
        for (char16_t c : wide) {
            std::string o;
            if (const char letter = PinyinInitialOf(c))
                o = std::string(1, letter) + std::string(PinyinAlternativesOf(c));
            else if (c < 0x80 && std::isalpha(static_cast<unsigned char>(c)))
                o = std::string(1, static_cast<char>(std::toupper(static_cast<int>(c))));
            if (!o.empty())
                options.push_back(o);
        }
        if (options.size() != r.initials.size())
            return false;
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i].find(r.initials[i]) == std::string::npos)
                return false;
        return true;
    };

    size_t compared = 0, found = 0, notReadings = 0, byOtherReadings = 0;
    for (const SecurityRow& r : shares) {
        if (PublishedInitialsDropListingMarks(r.name))
            continue;
        ++compared;
        std::vector<CodeMatch> matches;
        table.Search(r.initials, matches);
        const bool hit = std::any_of(matches.begin(), matches.end(), [&](const CodeMatch& m) {
            return m.code == r.code && m.market == r.market;
        });
        if (hit) {
            ++found;
            byOtherReadings += GetPinyinInitials(Utf8ToGbk(r.name)) != r.initials;
            continue;
        }
        if (!readable(r)) {
            ++notReadings;
            std::printf("published initials of another name: %s %s %s\n", r.code.c_str(), r.name.c_str(),
                        r.initials.c_str());
            continue;
        }
        ADD_FAILURE() << r.code << " " << r.name << " is not found by " << r.initials;
    }
    std::printf("%zu of %zu listed shares found by their published initials (%zu by other readings), "
                "%zu published initials no reading gives\n",
                found, compared, byOtherReadings, notReadings);
    EXPECT_GT(compared, 5000u);
    EXPECT_LT(notReadings, compared / 1000);
    EXPECT_EQ(found + notReadings, compared);
}
