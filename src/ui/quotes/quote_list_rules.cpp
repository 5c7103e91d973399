/*
 * Turns raw table cells into what the quote list displays, and keeps the state of header clicks.
 * Text and tone are worked out from the table on each call, and both compare against the same
 * minimum price to tell a missing price from a real one. The sort state is the one thing here that
 * lasts between calls. Changed rows are grouped into ranges so that the model can signal a range
 * at a time.
 */
#include "ui/quotes/quote_list_rules.h"

#include <algorithm>

#include "market/cell_number.h"
#include "market/quote_table.h"

namespace {

constexpr double kMinPrice = 0.00001;

// Columns that show the dash for a missing value of their own.
bool DashesOwnValue(int32_t column)
{
    switch (column) {
    case COL_LAST:
    case COL_BID:
    case COL_ASK:
    case COL_OPEN:
    case COL_PREV_CLOSE:
    case COL_HIGH:
    case COL_LOW: return true;
    default: return false;
    }
}

bool Missing(std::string_view text)
{
    return CellDouble(text) < kMinPrice;
}

} // namespace

std::string_view QuoteCellText(const QuoteTable& table, int32_t row, int32_t column)
{
    if (row < 0 || row >= table.RowCount() || column < 0 || column >= kQuoteColumnCount)
        return {};
    // The result can be a view of the cell's text and not a copy, so use it before the table
    // changes.
    const std::string& text = table.Cell(row, column);
    if (DashesOwnValue(column))
        return Missing(text) ? kDashGbk : std::string_view(text);
    // The change columns mean nothing without a last price.
    if (column == COL_CHANGE_PCT || column == COL_CHANGE)
        return Missing(table.Cell(row, COL_LAST)) ? kDashGbk : std::string_view(text);
    return text;
}

CellTone QuoteCellTone(const QuoteTable& table, int32_t row, int32_t column)
{
    if (row < 0 || row >= table.RowCount())
        return CellTone::Plain;
    // The change columns take their tone from the last price, not from their own sign: a last
    // price of 10.50 against a previous close of 10.00 colours them Rise too.
    int32_t source = -1;
    switch (column) {
    case COL_LAST:
    case COL_CHANGE_PCT:
    case COL_CHANGE: source = COL_LAST; break;
    case COL_BID:
    case COL_ASK:
    case COL_OPEN:
    case COL_HIGH:
    case COL_LOW: source = column; break;
    default: return CellTone::Plain;
    }
    const float v = CellFloat(table.Cell(row, source));
    // The negated comparison also sends a NaN to Plain.
    if (!(v >= static_cast<float>(kMinPrice)))
        return CellTone::Plain;
    const float p = CellFloat(table.Cell(row, COL_PREV_CLOSE));
    if (v > p)
        return CellTone::Rise;
    if (v < p)
        return CellTone::Fall;
    return CellTone::Plain;
}

QuoteSortState::Order QuoteSortState::Click(int32_t column)
{
    if (column == m_nColumn) {
        m_bAscending = !m_bAscending;
    } else {
        // Clicks on columns 3, 3, 5 give 3 ascending, 3 descending, 5 ascending.
        m_nColumn = column;
        m_bAscending = true;
    }
    return {m_nColumn, m_bAscending};
}

int32_t MarketOfListedCode(std::string_view code)
{
    return CellInt64(code) >= 600000 ? 0 : 1;
}

std::vector<std::pair<int32_t, int32_t>> ChangedRowRuns(std::span<const int32_t> rows)
{
    std::vector<int32_t> sorted;
    // Sorted input is used in place; otherwise a copy is sorted, which must outlive the loop
    // because the span is pointed at it.
    if (!std::is_sorted(rows.begin(), rows.end())) {
        sorted.assign(rows.begin(), rows.end());
        std::sort(sorted.begin(), sorted.end());
        rows = sorted;
    }
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t r : rows) {
        // Rows 3, 4, 4, 7 give [3, 4] and [7, 7]; the <= also absorbs duplicates.
        if (!runs.empty() && r <= runs.back().second + 1)
            runs.back().second = std::max(runs.back().second, r);
        else
            runs.emplace_back(r, r);
    }
    return runs;
}
