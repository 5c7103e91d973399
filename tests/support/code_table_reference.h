#pragma once

// The keyboard lookup done the plain way, straight on the database: up to nine LIKE queries,
// one per character position, and the same with the names' other readings kept beside the
// table. Tests and benchmarks hold the in-memory lookup to them.

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "market/code_table.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

inline std::string ReferenceColumnText(sqlite3_stmt* st, int col)
{
    const unsigned char* p = sqlite3_column_text(st, col);
    if (p == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// Appends the matches to `out` and returns how many; -1 on a database error. With
// `alternatives`, an entry also matches when one of the initials in the temporary table
// ReferenceAlternatives fills does.
inline int ReferenceLikeSearch(sqlite3* db, std::string_view typedGbk, std::vector<CodeMatch>& out,
                               bool alternatives = false)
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
    const char* sql = alternatives
        ? "select StkLable, StkName, Market, StkPY from CodeTable where StkLable like ?1 or "
          "StkPY like ?1 or StkName like ?1 or rowid in (select rid from temp.AltInitials where "
          "py like ?1);"
        : "select StkLable, StkName, Market, StkPY from CodeTable where "
          "StkLable like ? or StkPY like ? or StkName like ?;";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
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

// Fills the temporary table AltInitials(rid, py) of connection `db` with the initials the
// lookup matches besides the stored ones: for every row with a name, the name's own initials
// and those of its other readings. Call again after the table changed. False on an error.
inline bool ReferenceAlternatives(sqlite3* db)
{
    if (sqlite3_exec(db,
                     "drop table if exists temp.AltInitials;"
                     "create temp table AltInitials(rid integer, py text);",
                     nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return false;
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* ins = nullptr;
    bool ok = sqlite3_prepare_v2(db, "select rowid, StkName from CodeTable where StkName is not null;",
                                 -1, &rows, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "insert into temp.AltInitials values(?,?);", -1, &ins, nullptr)
            == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
        std::vector<std::string> all;
        std::string own = GetPinyinInitials(Utf8ToGbk(ReferenceColumnText(rows, 1)), &all);
        if (!own.empty())
            all.push_back(std::move(own));
        for (const std::string& py : all) {
            sqlite3_bind_int64(ins, 1, sqlite3_column_int64(rows, 0));
            sqlite3_bind_text(ins, 2, py.data(), static_cast<int>(py.size()), SQLITE_TRANSIENT);
            ok = ok && sqlite3_step(ins) == SQLITE_DONE;
            sqlite3_reset(ins);
        }
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(rows);
    sqlite3_finalize(ins);
    return ok;
}

// The lookup as the in-memory copy answers it: ReferenceAlternatives, then the LIKE queries
// with the alternatives.
inline int ReferenceSearch(sqlite3* db, std::string_view typedGbk, std::vector<CodeMatch>& out)
{
    if (!ReferenceAlternatives(db))
        return -1;
    return ReferenceLikeSearch(db, typedGbk, out, true);
}
