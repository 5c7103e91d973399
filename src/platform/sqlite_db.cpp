/*
 * Wraps a SQLite connection, its statements and its transactions so that cleanup follows object
 * lifetime and failures come back as return values. A SqliteStmt is prepared on the open handle,
 * bound, stepped, and read column by column while Step has a row ready. SqliteTransaction sends
 * its begin, commit and rollback through Exec and keeps a reference, so the SqliteDb must outlive
 * it.
 */
#include "platform/sqlite_db.h"

#include <sqlite3.h>

SqliteDb::~SqliteDb()
{
    Close();
}

bool SqliteDb::Open(const std::string& path, int busyTimeoutMs)
{
    Close();
    int rc = sqlite3_open_v2(path.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite usually returns a handle even when opening fails, and it must be closed. LastError
    // then says "database not open", not SQLite's own reason.
    if (rc != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    return true;
}

void SqliteDb::Close()
{
    if (m_db != nullptr) {
        // With statements still unfinalized, close_v2 postpones the real close until the last is
        // finalized, so a SqliteStmt may be destroyed after Close.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteDb::Exec(std::string_view sql)
{
    if (m_db == nullptr)
        return false;
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    return sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteDb::TableExists(std::string_view name)
{
    // The name is bound, so quotes in it do no harm, and it is compared case-sensitively. count(*)
    // yields a row even for no match, so a failed Step is an error, reported as false too.
    SqliteStmt st(*this, "select count(*) from sqlite_master where type='table' and name=?;");
    if (!st.Ok() || !st.Bind(1, name) || !st.Step())
        return false;
    return st.ColumnInt(0) > 0;
}

std::string SqliteDb::LastError() const
{
    return m_db != nullptr ? sqlite3_errmsg(m_db) : "database not open";
}

SqliteStmt::SqliteStmt(SqliteDb& db, std::string_view sql)
{
    if (db.Handle() == nullptr)
        return;
    // Only the first statement in `sql` is compiled. Empty or comment-only text succeeds with a
    // null statement, so Ok() is false then as well.
    if (sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &m_stmt,
                           nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

SqliteStmt::~SqliteStmt()
{
    sqlite3_finalize(m_stmt);
}

bool SqliteStmt::Bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary will do. A view with a
    // null data pointer binds NULL.
    return m_stmt != nullptr
        && sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool SqliteStmt::BindStatic(int index, std::string_view text)
{
    return m_stmt != nullptr
        && sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC)
        == SQLITE_OK;
}

bool SqliteStmt::Bind(int index, int64_t value)
{
    return m_stmt != nullptr && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
}

bool SqliteStmt::BindNull(int index)
{
    return m_stmt != nullptr && sqlite3_bind_null(m_stmt, index) == SQLITE_OK;
}

// Result and `done` together tell three cases apart: true/false is a row, false/true the end,
// false/false an error.
bool SqliteStmt::Step(bool* done)
{
    if (done != nullptr)
        *done = false;
    if (m_stmt == nullptr)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (done != nullptr)
        *done = rc == SQLITE_DONE;
    return false;
}

bool SqliteStmt::Run()
{
    bool done = false;
    if (Step(&done))
        return true;
    return done;
}

bool SqliteStmt::Reset()
{
    // sqlite3_reset repeats the error of a failed last step, so Reset then returns false and the
    // old bindings stay.
    return m_stmt != nullptr && sqlite3_reset(m_stmt) == SQLITE_OK
        && sqlite3_clear_bindings(m_stmt) == SQLITE_OK;
}

std::string SqliteStmt::ColumnText(int col) const
{
    return std::string(ColumnView(col));
}

std::string_view SqliteStmt::ColumnView(int col) const
{
    // The text is fetched before its length because this call may convert the value, and the
    // length must be that of the converted form. NULL gives an empty view, just like empty text.
    const unsigned char* p = sqlite3_column_text(m_stmt, col);
    if (p == nullptr)
        return {};
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)));
}

int64_t SqliteStmt::ColumnInt(int col) const
{
    return sqlite3_column_int64(m_stmt, col);
}

bool SqliteStmt::ColumnIsNull(int col) const
{
    // Ask this before reading the column as text: a conversion leaves the reported type undefined.
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

SqliteTransaction::SqliteTransaction(SqliteDb& db) : m_db(db)
{
    // SQLite refuses to begin inside an open transaction. m_active then stays false, so the
    // destructor does not roll back the outer one.
    m_active = m_db.Exec("begin transaction;");
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active)
        m_db.Exec("rollback transaction;");
}

bool SqliteTransaction::Commit()
{
    if (!m_active)
        return false;
    // When the commit fails, for example on a busy database, m_active stays set: the caller may
    // try again, and otherwise the destructor rolls back.
    if (!m_db.Exec("commit transaction;"))
        return false;
    m_active = false;
    return true;
}
