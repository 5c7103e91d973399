#pragma once

// The keyboard lookup done the plain way, straight on the database: up to nine LIKE queries,
// one per character position. Tests and benchmarks hold the in-memory lookup to it.

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "market/code_table.h"
#include "platform/gbk.h"

inline std::string ReferenceColumnText(sqlite3_stmt* st, int col)
{
    const unsigned char* p = sqlite3_column_text(st, col);
    if (p == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// Appends the matches to `out` and returns how many; -1 on a database error.
inline int ReferenceLikeSearch(sqlite3* db, std::string_view typedGbk, std::vector<CodeMatch>& out)
{
    auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (!typedGbk.empty() && white(typedGbk.front()))
        typedGbk.remove_prefix(1);
    while (!typedGbk.empty() && white(typedGbk.back()))
        typedGbk.remove_suffix(1);
    if (typedGbk.size() < 1 || typedGbk.size() > 8)
        return 0;
    const std::string text = GbkToUtf8(typedGbk);

    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "select StkLable, StkName, Market, StkPY from CodeTable where "
                           "StkLable like ? or StkPY like ? or StkName like ?;",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return -1;
    int count = 0;
    for (size_t s = 0; s <= 8 - typedGbk.size(); ++s) {
        const std::string pattern = std::string(s, '_') + text + "%";
        for (int i = 1; i <= 3; ++i)
            sqlite3_bind_text(st, i, pattern.data(), static_cast<int>(pattern.size()),
                              SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            CodeMatch m;
            m.code = Utf8ToGbk(ReferenceColumnText(st, 0));
            m.name = Utf8ToGbk(ReferenceColumnText(st, 1));
            m.market = sqlite3_column_int(st, 2);
            m.initials = Utf8ToGbk(ReferenceColumnText(st, 3));
            out.push_back(std::move(m));
            ++count;
        }
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            sqlite3_finalize(st);
            return -1;
        }
    }
    sqlite3_finalize(st);
    return count;
}
