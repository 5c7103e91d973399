// The code table: code-table reports built from the input replace a market's entries in a real
// SQLite file, and random queries run over it. A found entry always holds the query (for a
// query without wildcards) in its code, initials or name or in the initials of the name's
// readings, the in-memory copy that answers the queries gives exactly what a fresh read of the
// file gives, and a refused report changes nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "market/code_record.h"
#include "market/code_table.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

namespace {

std::string DbPath()
{
    return FuzzFolder() + "/cod.db";
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

std::vector<CodeMatch> Found(CCodeTable& table, const std::string& query)
{
    std::vector<CodeMatch> out;
    const int n = table.Search(query, out);
    FUZZ_CHECK(n == static_cast<int>(out.size()));
    return out;
}

// One report from the input into the table, then the queries.
void UpdateAndSearch(CCodeTable& table, FuzzedDataProvider& in, const std::vector<std::string>& queries)
{
    const char* market = in.ConsumeBool() ? "SH" : "SZ";
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 48);
    std::string records = in.ConsumeBytesAsString(count * kCodeRecordSize);
    if (in.ConsumeBool())
        records.resize(count * kCodeRecordSize, '\0'); // whole records; else maybe ragged

    std::vector<std::vector<CodeMatch>> before;
    for (const std::string& q : queries)
        before.push_back(Found(table, q));
    const int updated = table.Update(market, records);
    FUZZ_CHECK(updated == 0 || updated == 1);
    if (updated == 1)
        FUZZ_CHECK(!records.empty() && records.size() % kCodeRecordSize == 0);

    CCodeTable fresh;
    fresh.SetBusyTimeout(1000);
    FUZZ_CHECK(fresh.Open(DbPath()));
    for (size_t i = 0; i < queries.size(); ++i) {
        const std::vector<CodeMatch> found = Found(table, queries[i]);
        if (updated == 0)
            FUZZ_CHECK(found == before[i]);
        FUZZ_CHECK(found == Found(fresh, queries[i]));
        const std::string typed = Lower(Trim(queries[i]));
        // Beyond printable ASCII the names are matched as characters of their UTF-8 form (and a
        // NUL ends the typed text), which a byte search here cannot mirror; wildcards match
        // more than the text itself.
        const bool printable = std::all_of(typed.begin(), typed.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (typed.empty() || typed.size() > 8 || typed.find_first_of("_%") != std::string::npos || !printable)
            continue;
        for (const CodeMatch& m : found) {
            // The lookup also matches the initials of the name's readings, its own among them.
            std::vector<std::string> readings;
            std::string own = GetPinyinInitials(m.name, &readings);
            readings.push_back(std::move(own));
            const bool holds = Lower(m.code).find(typed) != std::string::npos
                || Lower(m.initials).find(typed) != std::string::npos
                || Lower(m.name).find(typed) != std::string::npos
                || std::any_of(readings.begin(), readings.end(), [&](const std::string& r) {
                       return Lower(r).find(typed) != std::string::npos;
                   });
            if (!holds)
                std::fprintf(stderr, "query \"%s\" found %s \"%s\" (%s)\n", typed.c_str(), m.code.c_str(),
                             m.initials.c_str(), GbkToUtf8(m.name).c_str());
            FUZZ_CHECK(holds);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh file for every input, so that each finding replays on its own; two reports per
    // input still take the paths of a table that already holds entries.
    std::filesystem::remove(DbPath());
    std::filesystem::remove(DbPath() + "-journal");
    CCodeTable table;
    table.SetBusyTimeout(1000);
    FUZZ_CHECK(table.Open(DbPath()));

    FuzzedDataProvider in(data, size);
    std::vector<std::string> queries;
    for (int i = 0; i < 6; ++i)
        queries.push_back(in.ConsumeRandomLengthString(10));
    UpdateAndSearch(table, in, queries);
    UpdateAndSearch(table, in, queries);
    return 0;
}
