#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

class QuoteTable;

// The rules of the quote list that do not need a window: what each cell shows, its colour,
// the header-click sort order and where a row's page is. Columns are the quote table's data
// columns (QuoteColumn).

constexpr int32_t kQuoteColumnWidth = 100;      // every column, in pixels
constexpr const char* kQuoteListTitle = "A股报价"; // UTF-8

// What an empty or zero price shows, in GBK (U+2014).
constexpr std::string_view kDashGbk = "\xA1\xAA";

// The text a cell shows (GBK): the table's text, or kDashGbk where a price is missing.
// Positions outside the table show "".
std::string_view QuoteCellText(const QuoteTable& table, int32_t row, int32_t column);

enum class CellTone { Plain, Rise, Fall };
struct Rgb {
    int r, g, b;
};
constexpr Rgb kRiseColour{250, 60, 20};
constexpr Rgb kFallColour{16, 160, 0};

// The colour of a cell against the row's previous close. Both sides are read in single
// precision, so a price equal in text to the previous close is plain.
CellTone QuoteCellTone(const QuoteTable& table, int32_t row, int32_t column);

// Header clicks: a column clicked for the first time, or after another column, sorts
// ascending; the same column again reverses the direction.
class QuoteSortState {
public:
    struct Order {
        int32_t column;
        bool ascending;
    };
    Order Click(int32_t column);
    int32_t Column() const { return m_nColumn; } // -1 before the first click
    bool Ascending() const { return m_bAscending; }

private:
    int32_t m_nColumn = -1;
    bool m_bAscending = true;
};

// The market number of a listed A share from its code: 0 (SH) when the code read as an
// integer is at least 600000, else 1 (SZ).
int32_t MarketOfListedCode(std::string_view code);

// Runs of consecutive positions, as [first, last] pairs, from ascending positions.
std::vector<std::pair<int32_t, int32_t>> ChangedRowRuns(std::span<const int32_t> rows);
