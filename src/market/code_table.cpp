/*
 * Keeps the securities table in SQLite and answers lookups from an in-memory snapshot of it. Open
 * prepares the file and loads the first snapshot, Update rewrites one market in a transaction and
 * then publishes a new snapshot, and Search reads whichever snapshot is current. m_dbMutex
 * serialises Open and Update, while m_snapshotMutex guards just the pointer, so a lookup can run
 * during a long update. Where both are held, m_dbMutex is taken first.
 */
#include "market/code_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sqlite3.h>

#include "market/code_table_snapshot.h"
#include "market/pinyin.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"

namespace {

constexpr const char* kCreateStatement =
    "create table CodeTable(StkLable char(6), StkName char(20), Market int, Type int, "
    "StkPY char(10));";

using OptionalText = CodeTableSnapshot::OptionalText;

// Keeps NULL apart from empty text: the snapshot gives a NULL column length -1, which matches
// nothing.
OptionalText ColumnText(const SqliteStmt& st, int col)
{
    if (st.ColumnIsNull(col))
        return std::nullopt;
    return st.ColumnView(col);
}

} // namespace

CCodeTable& CCodeTable::GetInstance()
{
    static CCodeTable instance;
    return instance;
}

// Starting with an empty snapshot lets Search run before Open and find nothing, without a null
// check.
CCodeTable::CCodeTable() : m_snapshot(std::make_shared<CodeTableSnapshot>()) {}

CCodeTable::~CCodeTable() = default;

// The lock covers the pointer copy alone. The caller's shared_ptr keeps its snapshot alive even if
// SetSnapshot replaces it meanwhile.
std::shared_ptr<const CodeTableSnapshot> CCodeTable::CurrentSnapshot() const
{
    std::lock_guard lock(m_snapshotMutex);
    return m_snapshot;
}

void CCodeTable::SetSnapshot(std::shared_ptr<const CodeTableSnapshot> snapshot)
{
    std::lock_guard lock(m_snapshotMutex);
    m_snapshot = std::move(snapshot);
}

bool CCodeTable::Open()
{
    const std::string folder = ProgramFolder() + "/Data";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Not fatal here: opening the database decides the result.
    if (ec)
        DiagLogf("CCodeTable::Open: cannot create %s: %s", folder.c_str(), ec.message().c_str());
    return Open(folder + "/cod.db");
}

bool CCodeTable::Open(const std::string& dbPath)
{
    std::lock_guard lock(m_dbMutex);
    // The old state is dropped first, so after a failed open lookups find nothing and the next
    // Update does not build on a stale copy.
    m_bLoaded = false;
    SetSnapshot(std::make_shared<CodeTableSnapshot>());
    if (!m_db.Open(dbPath, m_busyTimeoutMs)) {
        DiagLogf("CCodeTable::Open: cannot open %s", dbPath.c_str());
        return false;
    }
    // The table holds public market data only: zeroing the space of deleted rows, which
    // this SQLite build does by default, would just slow every report down.
    m_db.Exec("pragma secure_delete=off;");
    bool exists = false;
    {
        SqliteStmt st(m_db, "select count(*) from sqlite_master where type='table' and "
                            "name='CodeTable';");
        // A count(*) query yields one row even when nothing matches, so no row here means an
        // error.
        if (!st.Step()) {
            DiagLogf("CCodeTable::Open: %s", m_db.LastError().c_str());
            return false;
        }
        exists = st.ColumnInt(0) > 0;
    }
    if (!exists && !m_db.Exec(kCreateStatement)) {
        DiagLogf("CCodeTable::Open: %s", m_db.LastError().c_str());
        return false;
    }
    std::shared_ptr<const CodeTableSnapshot> snapshot = LoadSnapshot();
    if (!snapshot) {
        DiagLogf("CCodeTable::Open: cannot read the table: %s", m_db.LastError().c_str());
        return false;
    }
    SetSnapshot(std::move(snapshot));
    m_bLoaded = true;
    return true;
}

// The caller holds m_dbMutex. Returns null when the table cannot be read to its end, so a partial
// copy is never published. Rowid order matters because Search returns matches in table order.
std::shared_ptr<const CodeTableSnapshot> CCodeTable::LoadSnapshot()
{
    // "Market=0" and "Market=1" are read as the delete of an update will test them.
    SqliteStmt st(m_db, "select rowid, StkLable, StkName, Market, StkPY, Market=0, Market=1, "
                        "typeof(StkLable)='blob', typeof(StkName)='blob', typeof(StkPY)='blob' "
                        "from CodeTable order by rowid;");
    if (!st.Ok())
        return nullptr;
    // Whether LIKE treats a BLOB as text depends on how SQLite was built.
    static const bool blobsNeverMatch = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    CodeTableSnapshot::Builder builder;
    // Step returns false both at the end and on an error; done tells the two apart.
    bool done = false;
    while (st.Step(&done)) {
        CodeTableSnapshot::Row row;
        row.rowid = st.ColumnInt(0);
        row.code = ColumnText(st, 1);
        row.name = ColumnText(st, 2);
        row.market = static_cast<int32_t>(st.ColumnInt(3));
        row.initials = ColumnText(st, 4);
        // Taken from SQL's own comparison, not from row.market: a NULL Market equals neither 0 nor
        // 1, so the row counts in neither market, just as the delete would pass it by.
        row.inMarket = {st.ColumnInt(5) != 0, st.ColumnInt(6) != 0};
        if (blobsNeverMatch)
            row.searchable = {st.ColumnInt(7) == 0, st.ColumnInt(8) == 0, st.ColumnInt(9) == 0};
        builder.Add(row);
    }
    if (!done)
        return nullptr;
    return builder.Finish();
}

// Checks and converts the whole report before taking the lock, then replaces the market's rows in
// the file and in the copy. Each early return after the transaction begins comes before Commit and
// SetSnapshot, so lookups keep the previous snapshot.
int CCodeTable::Update(std::string_view market, std::string_view records)
{
    const int32_t marketNumber = MarketNumber(market);
    if (marketNumber < 0) {
        DiagLog("CCodeTable::Update: unknown market");
        return 0;
    }
    if (records.empty())
        return 0;
    // 68 bytes make two records; 70 leave a remainder of 2 and the whole report is refused.
    if (records.size() % kCodeRecordSize != 0) {
        DiagLogf("CCodeTable::Update: %zu bytes is not a whole number of records",
                 records.size());
        return 0;
    }

    struct Row {
        std::string code, nameGbk, name, initials;  // name: UTF-8
        int32_t type;
        std::vector<std::string> alternatives;
    };
    // Must not grow after the loop below: the bound texts and added.alternatives point into its
    // elements.
    std::vector<Row> rows;
    rows.reserve(records.size() / kCodeRecordSize);
    for (size_t at = 0; at < records.size(); at += kCodeRecordSize) {
        CodeRecord r = DecodeCodeRecord(records.substr(at, kCodeRecordSize));
        std::vector<std::string> alternatives;
        std::string initials = GetPinyinInitials(r.name, &alternatives);
        if (initials.empty())
            continue;  // nothing to find it by
        std::string name = GbkToUtf8(r.name);
        rows.push_back({std::move(r.code), std::move(r.name), std::move(name), std::move(initials),
                        r.type, std::move(alternatives)});
    }

    std::lock_guard lock(m_dbMutex);
    // The delete and the inserts form one transaction, so a failed report leaves the
    // market's previous entries in place.
    SqliteTransaction transaction(m_db);
    if (!transaction.Active()) {
        DiagLogf("CCodeTable::Update: %s", m_db.LastError().c_str());
        return 0;
    }
    // The fixed text takes 35 characters, the number at most 10, the semicolon and NUL one each:
    // 47 of 64 bytes.
    char deleteSql[64];
    std::snprintf(deleteSql, sizeof deleteSql, "delete from CodeTable where Market=%d;",
                  static_cast<int>(marketNumber));
    if (!m_db.Exec(deleteSql)) {
        DiagLogf("CCodeTable::Update: %s", m_db.LastError().c_str());
        return 0;
    }
    // Read before the inserts, which would overwrite the count.
    const size_t deleted = static_cast<size_t>(sqlite3_changes(m_db.Handle()));

    // Cannot go stale during this update, since SetSnapshot is called just by Open and Update,
    // both under m_dbMutex. If it holds 1500 rows for the market but the delete removed 1498, the
    // table is read again.
    std::shared_ptr<const CodeTableSnapshot> old = CurrentSnapshot();
    // The copy keeps the other rows and adds the new ones after them, unless it was never
    // read (the file was busy or damaged at start-up) or no longer matches the file.
    const bool incremental = m_bLoaded && old->CountInMarket(marketNumber) == deleted;
    CodeTableSnapshot::Builder builder(incremental ? rows.size() : 0);
    {
        SqliteStmt insert(m_db, "insert into CodeTable values(?,?,?,?,?);");
        // The rows outlive the statement's use of their texts: SQLite need not copy them.
        for (const Row& row : rows) {
            if (!insert.BindStatic(1, row.code) || !insert.BindStatic(2, row.name)
                || !insert.Bind(3, int64_t{marketNumber}) || !insert.Bind(4, int64_t{row.type})
                || !insert.BindStatic(5, row.initials) || !insert.Run()) {
                DiagLogf("CCodeTable::Update: %s", m_db.LastError().c_str());
                return 0;
            }
            insert.Reset();
            if (incremental) {
                CodeTableSnapshot::Row added;
                // Finish compares rowids to keep the copy in table order, so the value must be
                // taken before the next insert changes it.
                added.rowid = sqlite3_last_insert_rowid(m_db.Handle());
                added.code = row.code;
                added.name = row.name;
                added.initials = row.initials;
                added.market = marketNumber;
                added.inMarket[marketNumber] = true;
                // Non-null even when the list is empty, which tells the snapshot that the readings
                // are known and need not be worked out again.
                added.alternatives = &row.alternatives;
                // A name that converted without replacement characters converts back to
                // the bytes it came from.
                if (row.name.find("\xEF\xBF\xBD") == std::string::npos)
                    added.nameGbk = row.nameGbk;
                builder.Add(added);
            }
        }
    }
    // Finish shares the old blocks that hold no row of this market and copies the kept rows of
    // mixed ones. LoadSnapshot reads through the same connection, so it sees the new rows before
    // they are committed.
    std::shared_ptr<const CodeTableSnapshot> next =
        incremental ? builder.Finish(old.get(), marketNumber) : LoadSnapshot();
    if (!next) {
        DiagLogf("CCodeTable::Update: %s", m_db.LastError().c_str());
        return 0;
    }
    // Commit comes before SetSnapshot: if it fails, lookups must not show rows the file does not
    // have.
    if (!transaction.Commit()) {
        DiagLogf("CCodeTable::Update: %s", m_db.LastError().c_str());
        return 0;
    }
    SetSnapshot(std::move(next));
    // A successful update also makes up for a failed load in Open, as LoadSnapshot has then read
    // the whole table.
    m_bLoaded = true;
    return 1;
}

int CCodeTable::Search(std::string_view typedGbk, std::vector<CodeMatch>& out)
{
    // The temporary shared_ptr holds the snapshot until the search returns, and m_dbMutex is not
    // touched, so typing does not wait for an update.
    return CurrentSnapshot()->Search(typedGbk, out);
}
