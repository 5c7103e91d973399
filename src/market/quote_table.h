#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDataHandle;

// The data columns of the quote table, in the order the quote list shows them.
enum QuoteColumn : int32_t {
    COL_CODE = 0,       // 代码
    COL_NAME,           // 名称
    COL_LAST,           // 现价, 2 decimals
    COL_CHANGE_PCT,     // 涨幅%, 2 decimals
    COL_CHANGE,         // 日涨跌, 2 decimals
    COL_BID,            // 买入价, 2 decimals
    COL_ASK,            // 卖出价, 2 decimals
    COL_VOLUME,         // 总量, integer
    COL_CUR_VOLUME,     // 现量, integer: volume since the previous report
    COL_OPEN,           // 今开, 2 decimals
    COL_PREV_CLOSE,     // 昨收, 2 decimals
    COL_HIGH,           // 最高, 2 decimals
    COL_LOW,            // 最低, 2 decimals
    COL_AMOUNT,         // 总金额, no decimals
};
constexpr int32_t kQuoteColumnCount = 14;

// The header text (UTF-8) of a data column; "" outside 0..13.
const char* QuoteColumnHeader(int32_t column);

// Fourteen GBK text cells in column order.
using QuoteRow = std::array<std::string, kQuoteColumnCount>;

// The all-A-share quote table: one row per A share of the code database, values kept as the
// texts the list shows, updated in place from full and incremental reports. Used on one
// thread only (the user-interface thread); only its inbox is shared.
//
// Rules where the reports leave a value undefined:
// - 涨幅% with a previous close of zero shows "0.00".
// - 现量 is the exact difference new - old even where it exceeds the signed 64-bit range.
class QuoteTable {
public:
    // Called after each drained item that is not dropped, with the positions (ascending) of the
    // rows whose text that item changed; empty for items that carry nothing for the table.
    using RepaintFn = std::function<void(std::span<const int32_t> changedRows)>;

    // Replaces the rows with the A shares of the code database at `dbPath`, in code order,
    // code and name set, other cells empty. A missing CodeTable leaves the table empty. A
    // database error stops the reading; the rows read so far stay. Returns false when the
    // database could not be opened or read to the end.
    bool Load(const std::string& dbPath);
    // The same for Data/cod.db in the program folder (the folder is created when missing).
    bool Load();

    // Applies every queued item in arrival order: full reports (kind 2, a whole non-zero number
    // of 71-byte records) and updates (kind 3, of 128-byte records), each followed by a repaint;
    // blocks of other lengths are dropped without a repaint; other kinds change nothing but
    // still repaint. The inbox lock is held only to take the items out.
    void Drain(CDataHandle& inbox, const RepaintFn& repaint);

    // Makes the rows exactly these (code, GBK name) pairs in this order, for a list of the
    // user's own codes: a code already in the table keeps its values, a new one starts empty.
    // Pending changed rows are forgotten, as after a sort.
    void Arrange(const std::vector<std::pair<std::string, std::string>>& rows);

    // Merge one block; whole records only (a trailing partial record is ignored). The changed
    // rows collect until TakeChangedRows.
    void ApplyFullReport(std::string_view records);
    void ApplyUpdate(std::string_view records);
    std::vector<int32_t> TakeChangedRows();

    // Reorders the rows by a data column: byte-wise text for code and name, numeric for the
    // rest; the index is rebuilt. Equal keys keep no defined order. False for a bad column.
    // Pending changed rows are forgotten: after a sort the whole list is repainted anyway.
    bool Sort(int32_t column, bool ascending);

    int32_t RowCount() const { return static_cast<int32_t>(m_rows.size()); }
    // "" for a position or column outside the table.
    const std::string& Cell(int32_t row, int32_t column) const;
    // The position of a code, or -1; for duplicated codes the first position.
    int32_t Find(std::string_view code) const;

private:
    struct Row {
        QuoteRow cells;
        int64_t volume = 0;         // 总量 read back: the decimal text of this value, or empty for 0
        float prevClose = 0;        // 昨收 read back as single precision, valid when prevKnown
        bool prevKnown = false;
        bool changed = false;       // listed in m_changed
    };
    // The index maps a code to the first row holding it. Codes of up to seven bytes (all real
    // ones) are packed with their length into an integer and kept in an open-addressing hash
    // table, so a report record finds its row in constant time; longer codes use a map.
    struct IndexSlot {
        uint64_t key = 0; // 0: free; packed keys have the top bit set
        int32_t position = -1;
    };

    void RebuildIndex();
    void AppendRow(std::string code, std::string name);
    void ResolveRows(std::string_view records, size_t recordSize);
    void PrefetchAhead(size_t i) const;
    void SetText(Row& row, int32_t position, int32_t column, std::string_view text);
    void SetNumber(Row& row, int32_t position, int32_t column, double value, int decimals);
    void SetVolume(Row& row, int32_t position, int64_t volume);
    void SetLow(Row& row, int32_t position, float low);
    void SetChange(Row& row, int32_t position, float change, float prevClose);
    float PrevClose(Row& row);

    std::vector<Row> m_rows;
    std::vector<IndexSlot> m_index; // a power of two, at most half full
    std::map<std::string, int32_t, std::less<>> m_longCodes; // codes of eight bytes or more
    std::vector<int32_t> m_changed;
    std::vector<int32_t> m_positions; // rows of the block being applied, -1 for skipped records
};
