#pragma once

// Realistic code-table content for tests and benchmarks: the listed A shares of both markets
// from the shared market data, plus generated funds, bonds and indices named with the same
// characters.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "market/code_record.h"
#include "market/code_table.h"
#include "market/stock_type.h"
#include "platform/gbk.h"

struct SecurityRow {
    std::string code;
    int32_t market = 0;
    std::string name;      // UTF-8
    std::string initials;  // as listed (upper case), for rows written straight to the table
    uint32_t type = 0;
};

// Path of a_shares.csv, or "" when the shared data is not there.
inline std::string SharesCsvPath()
{
    namespace fs = std::filesystem;
    std::vector<fs::path> dirs;
    if (const char* d = std::getenv("QUORVEX_SHARED_DATA"); d != nullptr && *d != '\0')
        dirs.emplace_back(d);
#ifdef QUORVEX_SOURCE_DIR
    dirs.push_back(fs::path(QUORVEX_SOURCE_DIR).parent_path() / "shared" / "data");
#endif
    dirs.emplace_back("../shared/data");
    for (const auto& d : dirs) {
        std::error_code ec;
        if (fs::is_regular_file(d / "a_shares.csv", ec))
            return (d / "a_shares.csv").string();
    }
    return {};
}

// The rows of a_shares.csv (code,market,name,initials), in file order.
inline std::vector<SecurityRow> LoadShares(const std::string& csvPath)
{
    std::vector<SecurityRow> rows;
    std::ifstream in(csvPath);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        SecurityRow r;
        std::string market;
        if (!std::getline(fields, r.code, ',') || !std::getline(fields, market, ',')
            || !std::getline(fields, r.name, ',') || !std::getline(fields, r.initials, ','))
            continue;
        r.market = MarketNumber(market);
        if (r.market < 0)
            continue;
        for (char& c : r.initials)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        r.type = ClassifyStock(market, r.code);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The published initials leave out the Latin letters of listing markers that the name carries:
// the "-U", "-W", "-UW", "-WD" suffixes and the "N" / "C" prefixes of newly listed shares. Such
// names are not compared with the initials the client makes.
inline bool PublishedInitialsDropListingMarks(const std::string& utf8Name)
{
    static const std::regex suffix("-[A-Za-z]+$");
    // N or C directly followed by a Chinese character (UTF-8 lead bytes E4..E9).
    const bool prefix = utf8Name.size() > 1 && (utf8Name[0] == 'N' || utf8Name[0] == 'C') &&
                        static_cast<unsigned char>(utf8Name[1]) >= 0xE4 &&
                        static_cast<unsigned char>(utf8Name[1]) <= 0xE9;
    return prefix || std::regex_search(utf8Name, suffix);
}

// The Chinese characters (UTF-8, one per element) used in the names of `rows`.
inline std::vector<std::string> NameCharacters(const std::vector<SecurityRow>& rows)
{
    std::vector<std::string> chars;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.name.size();) {
            unsigned char c = static_cast<unsigned char>(r.name[i]);
            size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (n == 3)
                chars.push_back(r.name.substr(i, n));
            i += n;
        }
    }
    return chars;
}

// `count` funds, bonds and indices of market `market`, named from `chars`.
inline std::vector<SecurityRow> GenerateSecurities(std::mt19937& rng, int32_t market, size_t count,
                                                   const std::vector<std::string>& chars)
{
    const char* marketText = market == MARKET_SH ? "SH" : "SZ";
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto word = [&] { return chars[pick(chars.size())] + chars[pick(chars.size())]; };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>('0' + pick(10)));
        return s;
    };
    static const char* const kShPrefixes[] = {"50", "51", "01", "11", "12", "000"};
    static const char* const kSzPrefixes[] = {"15", "16", "10", "11", "12", "399"};
    std::vector<SecurityRow> rows;
    for (size_t i = 0; i < count; ++i) {
        SecurityRow r;
        r.market = market;
        const size_t kind = pick(6);
        const std::string prefix = market == MARKET_SH ? kShPrefixes[kind] : kSzPrefixes[kind];
        r.code = prefix + digits(static_cast<int>(6 - prefix.size()));
        switch (kind) {
        case 0: r.name = word() + (pick(2) ? "ETF" : "基金"); break;
        case 1: r.name = word() + (pick(2) ? "LOF" : "优选") + (pick(2) ? "A" : ""); break;
        case 2: r.name = "国债" + digits(4); break;
        case 3: r.name = word() + "转债"; break;
        case 4: r.name = word() + "债" + digits(2); break;
        default: r.name = word() + "指数"; break;
        }
        r.type = ClassifyStock(marketText, r.code);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The code-table report body of the rows of one market.
// The listed shares of a_shares.csv topped up with generated securities of both markets to
// `total` entries, the same for every run.
inline std::vector<SecurityRow> SharesToppedUp(const std::string& csvPath, size_t total)
{
    std::vector<SecurityRow> rows = LoadShares(csvPath);
    std::mt19937 rng(42);
    const std::vector<std::string> chars = NameCharacters(rows);
    const size_t extra = total > rows.size() ? total - rows.size() : 0;
    for (int32_t market : {MARKET_SH, MARKET_SZ})
        for (auto& r : GenerateSecurities(rng, market, extra / 2 + (market == MARKET_SZ ? extra % 2 : 0), chars))
            rows.push_back(std::move(r));
    return rows;
}

inline std::string ReportOf(const std::vector<SecurityRow>& rows, int32_t market)
{
    std::string body;
    for (const auto& r : rows)
        if (r.market == market)
            body += EncodeCodeRecord({r.code, Utf8ToGbk(r.name), static_cast<int32_t>(r.type)});
    return body;
}

// Opens the code database at `path` and fills both markets from `rows`; false when any step fails.
inline bool FillCodeTable(CCodeTable& table, const std::string& path, const std::vector<SecurityRow>& rows)
{
    return table.Open(path) && table.Update("SH", ReportOf(rows, MARKET_SH)) == 1
           && table.Update("SZ", ReportOf(rows, MARKET_SZ)) == 1;
}
