#pragma once

// The A shares the quote benchmarks load: the real list from the shared market data when it is
// there, topped up with made-up Shanghai codes to the wanted count.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "market/code_record.h"
#include "market/code_table.h"
#include "market/stock_type.h"
#include "platform/gbk.h"

namespace bench {

struct Share {
    std::string code, market, name;
};

inline std::string SharedCsv()
{
    namespace fs = std::filesystem;
    if (const char* d = std::getenv("QUORVEX_SHARED_DATA"); d != nullptr && fs::exists(fs::path(d) / "a_shares.csv"))
        return (fs::path(d) / "a_shares.csv").string();
    fs::path p = fs::path(QUORVEX_SOURCE_DIR).parent_path() / "shared" / "data" / "a_shares.csv";
    return fs::exists(p) ? p.string() : std::string();
}

// The real A shares, topped up with made-up Shanghai codes to kShares.
inline std::vector<Share> Shares(size_t kShares)
{
    std::vector<Share> out;
    std::set<std::string> seen;
    if (std::string csv = SharedCsv(); !csv.empty()) {
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line) && out.size() < kShares) {
            size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
            if (c == std::string::npos)
                continue;
            Share s{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1)};
            if (ClassifyStock(s.market, s.code) == TYPE_A_SHARE && seen.insert(s.code).second)
                out.push_back(s);
        }
    } else {
        std::printf("a_shares.csv not found (set QUORVEX_SHARED_DATA): all codes made up\n");
    }
    for (int n = 600000; out.size() < kShares; ++n) {
        std::string code = std::to_string(n);
        if (seen.insert(code).second)
            out.push_back({code, "SH", "股票" + code});
    }
    return out;
}

// Writes the shares as the code table of a fresh database at `path` (its folder must exist),
// as the link does with the service's code-table reports.
inline bool WriteCodeDatabase(const std::string& path, const std::vector<Share>& shares)
{
    CCodeTable table;
    std::string sh, sz;
    for (const Share& s : shares)
        (s.market == "SH" ? sh : sz) +=
            EncodeCodeRecord({s.code, Utf8ToGbk(s.name), static_cast<int32_t>(ClassifyStock(s.market, s.code))});
    return table.Open(path) && (sh.empty() || table.Update("SH", sh) == 1) && (sz.empty() || table.Update("SZ", sz) == 1);
}

} // namespace bench
