/*
 * Keeps the rows of a stock quote list as ready-to-show texts and merges binary quote reports into
 * them. Rows come from a SQLite code table or from a caller's list, and since the code index
 * stores row positions, filling or reordering the rows ends with rebuilding it. Drain hands each
 * queued block to the full or the incremental path, where record codes are first resolved to
 * positions and the cell writers then run, all of them ending in SetText. SetText compares old and
 * new text and collects the changed positions, which TakeChangedRows passes on for repainting.
 */
#include "market/quote_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "core/data_handle.h"
#include "market/cell_number.h"
#include "market/format_number.h"
#include "market/quote_records.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/sqlite_db.h"

namespace {

constexpr float kMinPrice = 0.00001f; // below it a price counts as not traded
constexpr float kNoLowAbove = 9999.0f;

// A static object, because Cell returns a reference and needs something that outlives the call
// when the position is out of range.
const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

// The database keeps UTF-8; ASCII (every code, many names) needs no conversion.
std::string ToGbk(std::string_view utf8)
{
    return IsAscii(utf8) ? std::string(utf8) : Utf8ToGbk(utf8);
}

} // namespace

const char* QuoteColumnHeader(int32_t column)
{
    // The order must follow QuoteColumn, since the enum value is the array index.
    static const char* const headers[kQuoteColumnCount] = {
        "代码", "名称", "现价", "涨幅%", "日涨跌", "买入价", "卖出价",
        "总量", "现量", "今开", "昨收", "最高", "最低", "总金额",
    };
    return column >= 0 && column < kQuoteColumnCount ? headers[column] : "";
}

// ---- loading

bool QuoteTable::Load()
{
    const std::string folder = ProgramFolder() + "/Data";
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; ec is not examined,
    // so the result of Load rests on opening and reading the file.
    std::filesystem::create_directories(folder, ec);
    return Load(folder + "/cod.db");
}

bool QuoteTable::Load(const std::string& dbPath)
{
    m_rows.clear();
    m_index.clear();
    m_changed.clear();

    SqliteDb db;
    if (!db.Open(dbPath)) {
        DiagLogf("QuoteTable::Load: cannot open %s", dbPath.c_str());
        return false;
    }
    // An unreadable file shows here already; a missing table is no error, just no rows.
    SqliteStmt exists(db, "select count(*) from sqlite_master where type='table' and name='CodeTable';");
    // count(*) yields one row even when nothing matches, so a Step without a row means an error,
    // not a missing table.
    if (!exists.Step()) {
        DiagLogf("QuoteTable::Load: %s", db.LastError().c_str());
        return false;
    }
    if (exists.ColumnInt(0) == 0)
        return true;

    // Type is tested as a bit mask: a security qualifies when all bits of flags are set, whatever
    // other bits it has. Because of "select *", the loop below depends on the table's column
    // order, with the code in column 0 and the name in column 1.
    const int32_t flags = static_cast<int32_t>(TYPE_A_SHARE);
    char sql[128];
    std::snprintf(sql, sizeof sql, "select * from CodeTable where Type & %d = %d order by StkLable",
                  flags, flags);
    SqliteStmt st(db, sql);
    // Step returning false ends the loop both at the last row and on an error; only done tells the
    // two apart.
    bool done = false;
    while (st.Step(&done))
        AppendRow(ToGbk(st.ColumnView(0)), ToGbk(st.ColumnView(1)));
    const bool ok = done;
    if (!ok)
        DiagLogf("QuoteTable::Load: stopped after %d rows: %s", RowCount(), db.LastError().c_str());
    // Runs after a failed read too, so that Find works for the rows that were kept.
    RebuildIndex();
    return ok;
}

void QuoteTable::Arrange(const std::vector<std::pair<std::string, std::string>>& rows)
{
    // Find answers from the old index while rows are moved out of m_rows; that works because the
    // index holds its own copies of the codes and m_rows keeps its size until it is replaced. Rows
    // not named in the list are dropped with their values.
    std::vector<Row> next;
    next.reserve(rows.size());
    std::vector<bool> taken(m_rows.size(), false);
    for (const auto& [code, name] : rows) {
        const int32_t at = Find(code);
        // A row can be moved out only once. With A and B in the table, arranging B, C, B gives B
        // with its values, an empty C and a second, empty B; later reports reach only the first B.
        if (at >= 0 && !taken[static_cast<size_t>(at)]) {
            taken[static_cast<size_t>(at)] = true;
            next.push_back(std::move(m_rows[static_cast<size_t>(at)]));
            next.back().cells[COL_NAME] = name;
            // Must be reset together with clearing m_changed: SetText does not list a row whose
            // flag is already set, so a stale flag would hide its later changes.
            next.back().changed = false;
        } else {
            Row row;
            row.cells[COL_CODE] = code;
            row.cells[COL_NAME] = name;
            next.push_back(std::move(row));
        }
    }
    m_rows = std::move(next);
    m_changed.clear();
    RebuildIndex();
}

// Does not touch the index; the caller rebuilds it once after the last row.
void QuoteTable::AppendRow(std::string code, std::string name)
{
    Row row;
    row.cells[COL_CODE] = std::move(code);
    row.cells[COL_NAME] = std::move(name);
    m_rows.push_back(std::move(row));
}

namespace {

// Seven code bytes fill bits 0 to 55 of the key, leaving the top byte for the length and the used
// bit.
constexpr size_t kPackedCodeMax = 7;

// The code's bytes, its length and a top bit that tells a used slot from a free one.
uint64_t PackCode(std::string_view code)
{
    // The code must not exceed kPackedCodeMax, or its bytes would run into the length. On a
    // little-endian machine "600000" packs to 0x8600303030303036: 0x86 is the used bit plus length
    // 6, and the first character sits in the lowest byte.
    uint64_t bytes = 0;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!code.empty())
        std::memcpy(&bytes, code.data(), code.size());
    return (uint64_t{1} << 63) | (static_cast<uint64_t>(code.size()) << 56) | bytes;
}

// Bit n of a product depends only on key bits 0 to n, so the lowest bits would reflect just the
// first characters, which many codes share. Taking bits from 32 upward mixes in more of the code.
// The mask must be a power of two minus one.
size_t SlotOf(uint64_t key, size_t mask)
{
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

} // namespace

void QuoteTable::RebuildIndex()
{
    // At least two slots per row: 8 rows get 16 slots, 9 rows get 32, 5000 rows get 16384. The
    // free slots are what ends the probing loops here and in Find.
    size_t slots = 16;
    while (slots < m_rows.size() * 2)
        slots *= 2;
    m_index.assign(slots, IndexSlot());
    m_longCodes.clear();
    const size_t mask = slots - 1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const std::string& code = m_rows[i].cells[COL_CODE];
        if (code.size() > kPackedCodeMax) {
            m_longCodes.emplace(code, static_cast<int32_t>(i)); // an existing entry stays
            continue;
        }
        const uint64_t key = PackCode(code);
        size_t s = SlotOf(key, mask);
        while (m_index[s].key != 0 && m_index[s].key != key)
            s = (s + 1) & mask;
        if (m_index[s].key == 0) // of duplicated codes the first row keeps the entry
            m_index[s] = {key, static_cast<int32_t>(i)};
    }
}

// ---- read access

const std::string& QuoteTable::Cell(int32_t row, int32_t column) const
{
    // The returned reference points into the table: a later report may rewrite the text behind it,
    // and reloading, arranging or sorting invalidates it.
    if (row < 0 || row >= RowCount() || column < 0 || column >= kQuoteColumnCount)
        return EmptyText();
    return m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

int32_t QuoteTable::Find(std::string_view code) const
{
    if (code.size() > kPackedCodeMax) {
        auto it = m_longCodes.find(code);
        return it != m_longCodes.end() ? it->second : -1;
    }
    // Before the first rebuild there are no slots, and the mask below would wrap around to all
    // ones.
    if (m_index.empty())
        return -1;
    const uint64_t key = PackCode(code);
    const size_t mask = m_index.size() - 1;
    // Probes in the same order as RebuildIndex, so reaching a free slot proves that the code is
    // absent.
    for (size_t s = SlotOf(key, mask);; s = (s + 1) & mask) {
        if (m_index[s].key == key)
            return m_index[s].position;
        if (m_index[s].key == 0)
            return -1;
    }
}

std::vector<int32_t> QuoteTable::TakeChangedRows()
{
    std::vector<int32_t> out;
    // Swapping leaves m_changed empty, and clearing the flags lets the next change list a row
    // again. The positions hold only until the rows are next reordered or replaced.
    out.swap(m_changed);
    for (int32_t p : out)
        m_rows[static_cast<size_t>(p)].changed = false;
    std::sort(out.begin(), out.end());
    return out;
}

// ---- cell writers: each stores only a text that differs, and notes the row as changed

void QuoteTable::SetText(Row& row, int32_t position, int32_t column, std::string_view text)
{
    std::string& cell = row.cells[static_cast<size_t>(column)];
    if (cell.size() == text.size()) {
        // Most new values have the old value's length: overwrite in place.
        if (std::memcmp(cell.data(), text.data(), text.size()) == 0)
            return;
        std::memcpy(cell.data(), text.data(), text.size());
    } else {
        cell.assign(text);
    }
    // Reached only when the text really changed, so the parsed previous close stays cached across
    // reports that repeat it.
    if (column == COL_PREV_CLOSE)
        row.prevKnown = false;
    // The flag keeps each position in m_changed once, however many cells of the row a report
    // alters.
    if (!row.changed) {
        row.changed = true;
        m_changed.push_back(position);
    }
}

void QuoteTable::SetNumber(Row& row, int32_t position, int32_t column, double value,
                           int decimals)
{
    // The comparison is made on the formatted text, so 10.001 followed by 10.002 at two decimals
    // does not mark the row.
    char buf[kFormatNumberMax];
    SetText(row, position, column, FormatNumberView(value, decimals, buf));
}

// 总量, then 现量 from the old and new totals: the rise when it rose, "0" when both are 0,
// otherwise unchanged (a volume that drops at a new trading day waits for the next rise).
void QuoteTable::SetVolume(Row& row, int32_t position, int64_t volume)
{
    // Totals of 1000, 1500, 200 and 260 in turn on a new row give current volumes of 1000, 500,
    // 500 and 60: the drop to 200 leaves the cell alone but still becomes the base for the next
    // rise.
    const int64_t old = row.volume;
    char buf[24];
    SetText(row, position, COL_VOLUME,
            std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, volume).ptr - buf)));
    row.volume = volume;
    if (volume > old) {
        // Unsigned, so the difference is exact over the whole signed range.
        const uint64_t rise = static_cast<uint64_t>(volume) - static_cast<uint64_t>(old);
        SetText(row, position, COL_CUR_VOLUME,
                std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, rise).ptr - buf)));
    } else if (volume == 0 && old == 0) {
        SetText(row, position, COL_CUR_VOLUME, "0");
    }
}

void QuoteTable::SetLow(Row& row, int32_t position, float low)
{
    // The comparison is strict, so a low of exactly 9999 is still shown as a price.
    if (low > kNoLowAbove)
        SetText(row, position, COL_LOW, "0");
    else
        SetNumber(row, position, COL_LOW, low, 2);
}

void QuoteTable::SetChange(Row& row, int32_t position, float change, float prevClose)
{
    SetNumber(row, position, COL_CHANGE, change, 2);
    // Avoids dividing by zero. Otherwise a change of 0.5 on a previous close of 10 gives 5.00.
    if (prevClose == 0.0f)
        SetText(row, position, COL_CHANGE_PCT, "0.00");
    else
        SetNumber(row, position, COL_CHANGE_PCT,
                  static_cast<double>(change) / static_cast<double>(prevClose) * 100.0, 2);
}

// Parses the cell only when SetText has replaced its text since the last call. The result carries
// the shown precision: a reported 10.001 is stored as "10.00" and read back as 10.
float QuoteTable::PrevClose(Row& row)
{
    if (!row.prevKnown) {
        row.prevClose = CellFloat(row.cells[COL_PREV_CLOSE]);
        row.prevKnown = true;
    }
    return row.prevClose;
}

// ---- applying reports

// Both record layouts keep the market at byte 8 (5 bytes) and the code at byte 13 (10 bytes).
// The rows of a whole block are looked up first, so that each row can be fetched into the
// cache a few records before it is written: a report touches rows all over the table.
void QuoteTable::ResolveRows(std::string_view records, size_t recordSize)
{
    // Integer division drops a trailing partial record.
    const size_t count = records.size() / recordSize;
    m_positions.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const char* rec = records.data() + i * recordSize;
        // strnlen stops at the field's end, so a field filled without a NUL does not run into the
        // next one.
        const std::string_view market(rec + 8, strnlen(rec + 8, 5));
        const std::string_view code(rec + 13, strnlen(rec + 13, 10));
        // The index knows only codes, so the market has its say here, in the classification.
        // Records of other types and codes not in the table both become -1 and are skipped by the
        // apply loops.
        m_positions[i] = ClassifyStock(market, code) == TYPE_A_SHARE ? Find(code) : -1;
    }
}

void QuoteTable::PrefetchAhead(size_t i) const
{
    constexpr size_t kAhead = 4;
    // The last four records have nothing further ahead to fetch, and skipped records have no row.
    if (i + kAhead >= m_positions.size() || m_positions[i + kAhead] < 0)
        return;
    const char* p = reinterpret_cast<const char*>(&m_rows[static_cast<size_t>(m_positions[i + kAhead])]);
    // Walks the whole row in 64-byte steps; the argument 1 announces a write. Texts that a string
    // keeps on the heap are not covered.
    for (size_t at = 0; at < sizeof(Row); at += 64)
        __builtin_prefetch(p + at, 1);
}

void QuoteTable::ApplyFullReport(std::string_view records)
{
    ResolveRows(records, kQuoteReportSize);
    for (size_t i = 0; i < m_positions.size(); ++i) {
        PrefetchAhead(i);
        const int32_t pos = m_positions[i];
        if (pos < 0)
            continue;
        // Stays valid for the whole iteration, because the cell writers change cells but never add
        // or move rows.
        Row* row = &m_rows[static_cast<size_t>(pos)];
        const QuoteReportRecord r = QuoteReportRecord::Decode(records.data() + i * kQuoteReportSize);
        SetNumber(*row, pos, COL_LAST, r.last, 2);
        SetNumber(*row, pos, COL_BID, r.bid, 2);
        SetNumber(*row, pos, COL_ASK, r.ask, 2);
        SetVolume(*row, pos, r.volume);
        SetNumber(*row, pos, COL_OPEN, r.open, 2);
        SetNumber(*row, pos, COL_PREV_CLOSE, r.prevClose, 2);
        SetNumber(*row, pos, COL_HIGH, r.high, 2);
        SetLow(*row, pos, r.low);
        SetNumber(*row, pos, COL_AMOUNT, r.amount, 0);
        // Without a trade the change is 0; subtracting anyway would show a stock that closed at 10
        // as -10.00 and -100.00%.
        const float change = r.last >= kMinPrice ? r.last - r.prevClose : 0.0f;
        SetChange(*row, pos, change, r.prevClose);
    }
}

void QuoteTable::ApplyUpdate(std::string_view records)
{
    ResolveRows(records, kQuoteUpdateSize);
    for (size_t i = 0; i < m_positions.size(); ++i) {
        PrefetchAhead(i);
        const int32_t pos = m_positions[i];
        if (pos < 0)
            continue;
        Row* row = &m_rows[static_cast<size_t>(pos)];
        const QuoteUpdateRecord r = QuoteUpdateRecord::Decode(records.data() + i * kQuoteUpdateSize);
        // A field that is not carried leaves its cell as it was, while a carried zero is written
        // like any other value.
        if (r.hasLast)
            SetNumber(*row, pos, COL_LAST, r.last, 2);
        if (r.hasBid)
            SetNumber(*row, pos, COL_BID, r.bid, 2);
        if (r.hasAsk)
            SetNumber(*row, pos, COL_ASK, r.ask, 2);
        if (r.hasVolume)
            SetVolume(*row, pos, r.volume);
        if (r.hasOpen)
            SetNumber(*row, pos, COL_OPEN, r.open, 2);
        // Has to come before the change is computed below, which reads the previous close back
        // from the row.
        if (r.hasPrevClose)
            SetNumber(*row, pos, COL_PREV_CLOSE, r.prevClose, 2);
        if (r.hasHigh)
            SetNumber(*row, pos, COL_HIGH, r.high, 2);
        if (r.hasLow)
            SetLow(*row, pos, r.low);
        if (r.hasAmount)
            SetNumber(*row, pos, COL_AMOUNT, r.amount, 0);
        // Either value affects the change. With "10.00" in the previous close cell and a carried
        // last price of 10.5, the row gets 0.50 and 5.00.
        if (r.hasLast || r.hasPrevClose) {
            // The previous close as the row now shows it, not as the record carries it.
            const float prev = PrevClose(*row);
            const float last = r.hasLast ? r.last : 0.0f;
            const float change = last >= kMinPrice ? last - prev : 0.0f;
            SetChange(*row, pos, change, prev);
        }
    }
}

void QuoteTable::Drain(CDataHandle& inbox, const RepaintFn& repaint)
{
    for (const CDataHandle::Item& item : inbox.TakeAll()) {
        const size_t len = item.bytes.size();
        if (item.kind == NODE_RPT) {
            // A block of 142 bytes holds two records and is applied; one of 100 bytes is dropped
            // whole, since its record boundaries cannot be relied on.
            if (len == 0 || len % kQuoteReportSize != 0)
                continue;
            ApplyFullReport(item.bytes);
        } else if (item.kind == NODE_SRPT) {
            if (len == 0 || len % kQuoteUpdateSize != 0)
                continue;
            ApplyUpdate(item.bytes);
        }
        // Taken after every item, even without a callback, so changes do not pile up and each
        // repaint covers its own item.
        const std::vector<int32_t> changed = TakeChangedRows();
        if (repaint)
            repaint(changed);
    }
}

// ---- sorting

bool QuoteTable::Sort(int32_t column, bool ascending)
{
    if (column < 0 || column >= kQuoteColumnCount)
        return false;
    // Positions are sorted instead of rows, so each row, with its fourteen strings, is moved just
    // once at the end.
    std::vector<int32_t> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (column == COL_CODE || column == COL_NAME) {
        // std::string compares as unsigned bytes, a prefix first.
        auto text = [&](int32_t i) -> const std::string& {
            return m_rows[static_cast<size_t>(i)].cells[static_cast<size_t>(column)];
        };
        if (ascending)
            std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return text(a) < text(b); });
        else
            std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return text(b) < text(a); });
    } else {
        // Each cell is parsed once here rather than in every comparison.
        std::vector<double> key(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            key[i] = CellDouble(m_rows[i].cells[static_cast<size_t>(column)]);
        // A NaN cell sorts below every number, so the order stays strict and weak.
        auto less = [&](int32_t a, int32_t b) {
            const double x = key[static_cast<size_t>(a)];
            const double y = key[static_cast<size_t>(b)];
            return std::isnan(x) ? !std::isnan(y) : x < y;
        };
        // Descending order swaps the arguments instead of negating the result; negation would call
        // equal keys less than each other, which std::sort does not allow. NaN cells come first
        // when ascending and last when descending.
        if (ascending)
            std::sort(order.begin(), order.end(), less);
        else
            std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return less(b, a); });
    }
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (int32_t i : order) {
        // The remembered volume and previous close move along with the cells, so the next report
        // continues from the right values.
        sorted.push_back(std::move(m_rows[static_cast<size_t>(i)]));
        sorted.back().changed = false;
    }
    m_rows.swap(sorted);
    m_changed.clear();
    // Every stored position may now be wrong, and the first of several rows with the same code may
    // be a different one.
    RebuildIndex();
    return true;
}
