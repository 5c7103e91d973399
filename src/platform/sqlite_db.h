#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of one SQLite connection and its statements. Errors are results, never
// exceptions; the last error text is kept for the diagnostic line.
class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens or creates the file in serialized mode (one connection may be used from two
    // threads) and sets the busy time-out.
    bool Open(const std::string& path, int busyTimeoutMs = 60000);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs one or more statements without results.
    bool Exec(std::string_view sql);
    bool TableExists(std::string_view name);
    std::string LastError() const;
    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class SqliteStmt {
public:
    SqliteStmt(SqliteDb& db, std::string_view sql);
    ~SqliteStmt();
    SqliteStmt(const SqliteStmt&) = delete;
    SqliteStmt& operator=(const SqliteStmt&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    bool Bind(int index, std::string_view text); // 1-based, copied
    // Not copied: the text must stay as it is until the statement is reset or bound again.
    bool BindStatic(int index, std::string_view text);
    bool Bind(int index, int64_t value);
    bool BindNull(int index);
    // Steps once: true when a row is ready; `done` tells a clean end from an error.
    bool Step(bool* done = nullptr);
    // Runs a statement without rows; true on success.
    bool Run();
    bool Reset();

    std::string ColumnText(int col) const;
    std::string_view ColumnView(int col) const; // valid until the next step
    int64_t ColumnInt(int col) const;
    bool ColumnIsNull(int col) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Begins a transaction; rolls it back when it goes away without Commit.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDb& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    bool Active() const { return m_active; }
    bool Commit();

private:
    SqliteDb& m_db;
    bool m_active = false;
};
