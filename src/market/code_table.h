#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "market/code_record.h"
#include "platform/sqlite_db.h"

// One entry found by a lookup; texts in GBK.
struct CodeMatch {
    std::string code, name, initials;
    int32_t market = 0;

    bool operator==(const CodeMatch&) const = default;
};

class CodeTableSnapshot;

// The local table of all securities of both markets, kept in Data/cod.db so that it outlives
// the program. The link thread replaces a market's entries with each code-table report; the
// user-interface thread looks entries up. Lookups are answered from an in-memory copy of the
// table (read at Open, replaced by every successful update) that gives exactly what LIKE
// queries on the file would, plus the matches of the names' other readings, so typing never
// waits for the database. This object is the
// table's only writer; should a report delete another number of rows than the copy holds for
// the market, the copy is read from the file again.
class CCodeTable {
public:
    static CCodeTable& GetInstance();

    CCodeTable();
    ~CCodeTable();
    CCodeTable(const CCodeTable&) = delete;
    CCodeTable& operator=(const CCodeTable&) = delete;

    // Opens or creates Data/cod.db in the program folder (the folder made when missing).
    bool Open();
    // Opens or creates the database at `dbPath` and loads the table.
    bool Open(const std::string& dbPath);

    // Replaces the entries of market "SH" or "SZ" with the records of one report (a whole
    // number of kCodeRecordSize-byte records). 1 on success; 0 on an unknown market, an empty
    // or ragged report, or a database error, in which case the market keeps its entries.
    int Update(std::string_view market, std::string_view records);

    // Appends the entries whose code, initials or name hold the typed GBK text (trimmed, 1 to
    // 8 bytes; '_' and '%' are wildcards, ASCII case is ignored) at character position
    // 0, 1, ..., 8 - length: grouped by position, in table order within a position, an entry
    // once per position. Returns how many were appended. Besides the stored initials, those of
    // the name's other readings (GetAlternativeInitials; for rows read from the file also the
    // name's own initials when they differ from the stored ones) are matched the same way, so
    // CQYH finds 重庆银行, stored as ZQYH.
    int Search(std::string_view typedGbk, std::vector<CodeMatch>& out);

    // Busy time-out of the next Open (60000 ms unless changed); tests shorten it.
    void SetBusyTimeout(int ms) { m_busyTimeoutMs = ms; }

private:
    std::shared_ptr<const CodeTableSnapshot> CurrentSnapshot() const;
    void SetSnapshot(std::shared_ptr<const CodeTableSnapshot> snapshot);
    std::shared_ptr<const CodeTableSnapshot> LoadSnapshot();

    std::mutex m_dbMutex;  // one open or update at a time on the shared connection
    SqliteDb m_db;
    bool m_bLoaded = false;  // the in-memory copy matches the file
    int m_busyTimeoutMs = 60000;

    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const CodeTableSnapshot> m_snapshot;
};
