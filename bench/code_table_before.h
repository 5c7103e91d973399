#pragma once

// The code table as it was before the names' other readings were searched: its in-memory copy
// (texts, LIKE characters, head bits), the lookup loop over it, matching the code, the stored
// initials and the name only, and the update of a market (initials, one transaction of the
// delete and the inserts, the copy of the new rows). The benchmarks run them beside the
// current code on the same rows, so that the ratio between them is measured in one run.
// Kept as they were on purpose: do not improve them.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "market/code_record.h"
#include "market/code_table.h"
#include "market/like_match.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

namespace before {

class CodeTableCopy {
public:
    // Reads the table of `db` in row order, as the copy was read at start-up.
    bool Load(sqlite3* db)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select StkLable, StkName, Market, StkPY from CodeTable order by rowid;",
                               -1, &st, nullptr)
            != SQLITE_OK)
            return false;
        while (sqlite3_step(st) == SQLITE_ROW) {
            Add(Column(st, 0), Column(st, 1), sqlite3_column_int(st, 2), Column(st, 3));
        }
        sqlite3_finalize(st);
        return true;
    }

    // One row as an update added it: the GBK name as it came, the rest as stored.
    void AddRow(int64_t rowid, std::string_view code, std::string_view nameUtf8, std::string_view nameGbk,
                int32_t market, std::string_view initials)
    {
        m_rowids.push_back(rowid);
        m_markets.push_back(market);
        AddText(Text{false, std::string(code)});
        m_texts.append(nameGbk);
        m_textEnds.push_back(static_cast<uint32_t>(m_texts.size()));
        AddText(Text{false, std::string(initials)});
        AddColumns(Text{false, std::string(code)}, Text{false, std::string(nameUtf8)},
                   Text{false, std::string(initials)});
    }

    int Search(std::string_view typedGbk, std::vector<CodeMatch>& out) const
    {
        const std::string_view typed = Trim(typedGbk);
        if (typed.empty() || typed.size() > kMaxTypedBytes)
            return 0;
        const unsigned maxShift = static_cast<unsigned>(kMaxTypedBytes - typed.size());
        std::string pattern = GbkToUtf8(typed);
        pattern.push_back('%');
        const LikePattern like(pattern);

        std::array<std::vector<uint32_t>, kMaxTypedBytes + 1> byShift;
        const uint64_t need = like.HeadLength() + maxShift <= kHeadChars ? like.HeadBits() : 0;
        size_t total = 0;
        const char32_t* chars = m_chars.data();
        for (size_t row = 0; row < m_markets.size(); ++row) {
            if ((m_heads[row] & need) != need)
                continue;
            const Span* span = m_spans.data() + row * kColumns;
            uint32_t shifts = 0;
            for (int c = 0; c < kColumns; ++c) {
                if (span[c].length >= 0)
                    shifts |= like.MatchShifts(chars + span[c].offset, static_cast<size_t>(span[c].length),
                                               maxShift);
            }
            for (; shifts != 0; shifts &= shifts - 1) {
                byShift[static_cast<size_t>(__builtin_ctz(shifts))].push_back(static_cast<uint32_t>(row));
                ++total;
            }
        }
        out.reserve(out.size() + total);
        for (const auto& rows : byShift)
            for (uint32_t row : rows)
                out.push_back(Match(row));
        return static_cast<int>(total);
    }

private:
    static constexpr size_t kMaxTypedBytes = 8;
    static constexpr size_t kHeadChars = kMaxTypedBytes;
    static constexpr int kColumns = 3;  // code, initials, name
    enum { kCode, kName, kInitials };

    struct Span {
        uint32_t offset;
        int32_t length;
    };

    struct Text {
        bool null = true;
        std::string utf8;
    };

    static Text Column(sqlite3_stmt* st, int col)
    {
        Text t;
        if (sqlite3_column_type(st, col) == SQLITE_NULL)
            return t;
        t.null = false;
        if (const unsigned char* p = sqlite3_column_text(st, col))
            t.utf8.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
        return t;
    }

    static std::string_view Trim(std::string_view s)
    {
        constexpr std::string_view kWhite = " \t\n\v\f\r";
        const size_t b = s.find_first_not_of(kWhite);
        if (b == std::string_view::npos)
            return {};
        return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
    }

    void AddText(const Text& t)
    {
        if (!t.null)
            m_texts.append(IsAscii(t.utf8) ? t.utf8 : Utf8ToGbk(t.utf8));
        m_textEnds.push_back(static_cast<uint32_t>(m_texts.size()));
    }

    void Add(const Text& code, const Text& name, int32_t market, const Text& initials)
    {
        m_markets.push_back(market);
        AddText(code);
        AddText(name);
        AddText(initials);
        AddColumns(code, name, initials);
    }

    void AddColumns(const Text& code, const Text& name, const Text& initials)
    {
        const Text* columns[kColumns] = {&code, &initials, &name};
        uint64_t head = 0;
        for (const Text* column : columns) {
            Span span{static_cast<uint32_t>(m_chars.size()), -1};
            if (!column->null) {
                AppendLikeChars(column->utf8, m_chars);
                span.length = static_cast<int32_t>(m_chars.size() - span.offset);
                const size_t n = std::min<size_t>(static_cast<size_t>(span.length), kHeadChars);
                for (size_t k = 0; k < n; ++k)
                    head |= LikeCharBit(m_chars[span.offset + k]);
            }
            m_spans.push_back(span);
        }
        m_heads.push_back(head);
    }

    std::string_view TextOf(size_t row, int which) const
    {
        const size_t k = row * 3 + static_cast<size_t>(which);
        const size_t begin = k == 0 ? 0 : m_textEnds[k - 1];
        return std::string_view(m_texts).substr(begin, m_textEnds[k] - begin);
    }

    CodeMatch Match(size_t row) const
    {
        return CodeMatch{std::string(TextOf(row, kCode)), std::string(TextOf(row, kName)),
                         std::string(TextOf(row, kInitials)), m_markets[row]};
    }

    std::vector<int64_t> m_rowids;
    std::vector<int32_t> m_markets;
    std::vector<uint32_t> m_textEnds;
    std::string m_texts;
    std::vector<Span> m_spans;
    std::vector<char32_t> m_chars;
    std::vector<uint64_t> m_heads;
};

// Replaces the entries of `market` with the records of one report as the update did: the
// records made into rows, then in one transaction the delete of the market's rows and the
// inserts, each inserted row added to `copy`. 1 on success.
inline int UpdateAsItWas(sqlite3* db, int32_t market, std::string_view records, CodeTableCopy& copy)
{
    struct Row {
        std::string code, nameGbk, name, initials;  // name: UTF-8
        int32_t type;
    };
    std::vector<Row> rows;
    rows.reserve(records.size() / kCodeRecordSize);
    for (size_t at = 0; at < records.size(); at += kCodeRecordSize) {
        CodeRecord r = DecodeCodeRecord(records.substr(at, kCodeRecordSize));
        std::string initials = GetPinyinInitials(r.name);
        if (initials.empty())
            continue;
        std::string name = GbkToUtf8(r.name);
        rows.push_back({std::move(r.code), std::move(r.name), std::move(name), std::move(initials), r.type});
    }
    if (sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 0;
    const std::string deleteSql = "delete from CodeTable where Market=" + std::to_string(market) + ";";
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_exec(db, deleteSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "insert into CodeTable values(?,?,?,?,?);", -1, &insert, nullptr) == SQLITE_OK;
    for (const Row& row : rows) {
        if (!ok)
            break;
        ok = sqlite3_bind_text(insert, 1, row.code.data(), static_cast<int>(row.code.size()), SQLITE_TRANSIENT)
                == SQLITE_OK
            && sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT)
                == SQLITE_OK
            && sqlite3_bind_int64(insert, 3, market) == SQLITE_OK
            && sqlite3_bind_int64(insert, 4, row.type) == SQLITE_OK
            && sqlite3_bind_text(insert, 5, row.initials.data(), static_cast<int>(row.initials.size()),
                                 SQLITE_TRANSIENT)
                == SQLITE_OK
            && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (ok)
            copy.AddRow(sqlite3_last_insert_rowid(db), row.code, row.name, row.nameGbk, market, row.initials);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        sqlite3_exec(db, "rollback transaction;", nullptr, nullptr, nullptr);
    return ok ? 1 : 0;
}

}  // namespace before
