#include "market/quote_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "app/data_handle.h"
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
    if (!exists.Step()) {
        DiagLogf("QuoteTable::Load: %s", db.LastError().c_str());
        return false;
    }
    if (exists.ColumnInt(0) == 0)
        return true;

    const int32_t flags = static_cast<int32_t>(TYPE_A_SHARE);
    char sql[128];
    std::snprintf(sql, sizeof sql, "select * from CodeTable where Type & %d = %d order by StkLable",
                  flags, flags);
    SqliteStmt st(db, sql);
    bool done = false;
    while (st.Step(&done))
        AppendRow(ToGbk(st.ColumnView(0)), ToGbk(st.ColumnView(1)));
    const bool ok = done;
    if (!ok)
        DiagLogf("QuoteTable::Load: stopped after %d rows: %s", RowCount(), db.LastError().c_str());
    RebuildIndex();
    return ok;
}

void QuoteTable::AppendRow(std::string code, std::string name)
{
    Row row;
    row.cells[COL_CODE] = std::move(code);
    row.cells[COL_NAME] = std::move(name);
    m_rows.push_back(std::move(row));
}

void QuoteTable::RebuildIndex()
{
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_index.push_back({m_rows[i].cells[COL_CODE], static_cast<int32_t>(i)});
    // Stable, so of equal codes the first position comes first and keeps the entry.
    std::stable_sort(m_index.begin(), m_index.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.code < b.code; });
    m_index.erase(std::unique(m_index.begin(), m_index.end(),
                              [](const IndexEntry& a, const IndexEntry& b) {
                                  return a.code == b.code;
                              }),
                  m_index.end());
}

// ---- read access

const std::string& QuoteTable::Cell(int32_t row, int32_t column) const
{
    if (row < 0 || row >= RowCount() || column < 0 || column >= kQuoteColumnCount)
        return EmptyText();
    return m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

int32_t QuoteTable::Find(std::string_view code) const
{
    auto it = std::lower_bound(m_index.begin(), m_index.end(), code,
                               [](const IndexEntry& e, std::string_view c) { return e.code < c; });
    return it != m_index.end() && it->code == code ? it->position : -1;
}

QuoteTable::Row* QuoteTable::Lookup(std::string_view market, std::string_view code,
                                    int32_t* position)
{
    if (ClassifyStock(market, code) != TYPE_A_SHARE)
        return nullptr;
    *position = Find(code);
    return *position < 0 ? nullptr : &m_rows[static_cast<size_t>(*position)];
}

std::vector<int32_t> QuoteTable::TakeChangedRows()
{
    std::vector<int32_t> out;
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
    if (cell == text)
        return;
    cell.assign(text);
    if (column == COL_PREV_CLOSE)
        row.prevKnown = false;
    if (!row.changed) {
        row.changed = true;
        m_changed.push_back(position);
    }
}

void QuoteTable::SetNumber(Row& row, int32_t position, int32_t column, double value,
                           int decimals)
{
    char buf[kFormatNumberMax];
    SetText(row, position, column, std::string_view(buf, FormatNumberTo(value, decimals, buf)));
}

// 总量, then 现量 from the old and new totals: the rise when it rose, "0" when both are 0,
// otherwise unchanged (a volume that drops at a new trading day waits for the next rise).
void QuoteTable::SetVolume(Row& row, int32_t position, int64_t volume)
{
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
    if (low > kNoLowAbove)
        SetText(row, position, COL_LOW, "0");
    else
        SetNumber(row, position, COL_LOW, low, 2);
}

void QuoteTable::SetChange(Row& row, int32_t position, float change, float prevClose)
{
    SetNumber(row, position, COL_CHANGE, change, 2);
    if (prevClose == 0.0f)
        SetText(row, position, COL_CHANGE_PCT, "0.00");
    else
        SetNumber(row, position, COL_CHANGE_PCT,
                  static_cast<double>(change) / static_cast<double>(prevClose) * 100.0, 2);
}

float QuoteTable::PrevClose(Row& row)
{
    if (!row.prevKnown) {
        row.prevClose = CellFloat(row.cells[COL_PREV_CLOSE]);
        row.prevKnown = true;
    }
    return row.prevClose;
}

// ---- applying reports

void QuoteTable::ApplyFullReport(std::string_view records)
{
    const size_t count = records.size() / kQuoteReportSize;
    for (size_t i = 0; i < count; ++i) {
        const QuoteReportRecord r = QuoteReportRecord::Decode(records.data() + i * kQuoteReportSize);
        int32_t pos = -1;
        Row* row = Lookup(r.Market(), r.Code(), &pos);
        if (row == nullptr)
            continue;
        SetNumber(*row, pos, COL_LAST, r.last, 2);
        SetNumber(*row, pos, COL_BID, r.bid, 2);
        SetNumber(*row, pos, COL_ASK, r.ask, 2);
        SetVolume(*row, pos, r.volume);
        SetNumber(*row, pos, COL_OPEN, r.open, 2);
        SetNumber(*row, pos, COL_PREV_CLOSE, r.prevClose, 2);
        SetNumber(*row, pos, COL_HIGH, r.high, 2);
        SetLow(*row, pos, r.low);
        SetNumber(*row, pos, COL_AMOUNT, r.amount, 0);
        const float change = r.last >= kMinPrice ? r.last - r.prevClose : 0.0f;
        SetChange(*row, pos, change, r.prevClose);
    }
}

void QuoteTable::ApplyUpdate(std::string_view records)
{
    const size_t count = records.size() / kQuoteUpdateSize;
    for (size_t i = 0; i < count; ++i) {
        const QuoteUpdateRecord r = QuoteUpdateRecord::Decode(records.data() + i * kQuoteUpdateSize);
        int32_t pos = -1;
        Row* row = Lookup(r.Market(), r.Code(), &pos);
        if (row == nullptr)
            continue;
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
        if (r.hasPrevClose)
            SetNumber(*row, pos, COL_PREV_CLOSE, r.prevClose, 2);
        if (r.hasHigh)
            SetNumber(*row, pos, COL_HIGH, r.high, 2);
        if (r.hasLow)
            SetLow(*row, pos, r.low);
        if (r.hasAmount)
            SetNumber(*row, pos, COL_AMOUNT, r.amount, 0);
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
            if (len == 0 || len % kQuoteReportSize != 0)
                continue;
            ApplyFullReport(item.bytes);
        } else if (item.kind == NODE_SRPT) {
            if (len == 0 || len % kQuoteUpdateSize != 0)
                continue;
            ApplyUpdate(item.bytes);
        }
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
        std::vector<double> key(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            key[i] = CellDouble(m_rows[i].cells[static_cast<size_t>(column)]);
        // A NaN cell sorts below every number, so the order stays strict and weak.
        auto less = [&](int32_t a, int32_t b) {
            const double x = key[static_cast<size_t>(a)];
            const double y = key[static_cast<size_t>(b)];
            return std::isnan(x) ? !std::isnan(y) : x < y;
        };
        if (ascending)
            std::sort(order.begin(), order.end(), less);
        else
            std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return less(b, a); });
    }
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (int32_t i : order) {
        sorted.push_back(std::move(m_rows[static_cast<size_t>(i)]));
        sorted.back().changed = false;
    }
    m_rows.swap(sorted);
    m_changed.clear();
    RebuildIndex();
    return true;
}
