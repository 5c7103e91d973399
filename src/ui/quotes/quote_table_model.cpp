/*
 * Serves the quote table to a Qt view without storing any cell text itself. A request for data
 * goes to the quote list rules, which read the table at that moment, and their GBK text or tone is
 * converted to a QString or QColor. Code that alters the table has to call a notify method
 * afterwards, because that is how the view learns which cells to repaint.
 */
#include "ui/quotes/quote_table_model.h"

#include <algorithm>

#include <QColor>

#include "market/quote_table.h"
#include "platform/gbk.h"
#include "ui/quotes/quote_list_rules.h"

QString QuoteCellQString(std::string_view gbk)
{
    // ASCII bytes are the same characters in Latin-1, so they can be widened without decoding GBK.
    if (IsAscii(gbk))
        return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
    if (gbk == kDashGbk)
        return QStringLiteral("\u2014");
    return QString::fromStdU16String(GbkToUtf16(gbk));
}

// The model keeps a reference, so the table must outlive it.
CQuoteTableModel::CQuoteTableModel(const QuoteTable& table, QObject* parent)
    : QAbstractTableModel(parent), m_table(table)
{
}

int CQuoteTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : m_table.RowCount();
}

int CQuoteTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kQuoteColumnCount;
}

QVariant CQuoteTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole: return QuoteCellQString(QuoteCellText(m_table, index.row(), index.column()));
    case Qt::ForegroundRole:
        switch (QuoteCellTone(m_table, index.row(), index.column())) {
        case CellTone::Rise: return QColor(kRiseColour.r, kRiseColour.g, kRiseColour.b);
        case CellTone::Fall: return QColor(kFallColour.r, kFallColour.g, kFallColour.b);
        case CellTone::Plain: return {};
        }
        return {};
    case Qt::TextAlignmentRole: return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant CQuoteTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(QuoteColumnHeader(section));
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CQuoteTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void CQuoteTableModel::NotifyRowsChanged(std::span<const int32_t> rows)
{
    NotifyRowsChanged(rows, 0);
}

// The range is shifted, not widened: with fourteen data columns and firstSection 1 it covers
// columns 1 to 14 and leaves column 0 alone. The derived model's columnCount must reach that far,
// or index() returns an invalid index.
void CQuoteTableModel::NotifyRowsChanged(std::span<const int32_t> rows, int firstSection)
{
    const int32_t count = m_table.RowCount();
    for (const auto& [first, last] : ChangedRowRuns(rows)) {
        if (first >= count || last < 0)
            continue;
        // Runs are clipped to the table: with 10 rows, a run [8, 12] is signalled as rows 8 to 9.
        emit dataChanged(index(std::max(first, 0), firstSection),
                         index(std::min(last, count - 1), firstSection + kQuoteColumnCount - 1));
    }
}

void CQuoteTableModel::NotifyAllChanged()
{
    // An empty table has no valid index(0, 0) to signal. This is not a model reset, so the view
    // keeps its selected position.
    if (m_table.RowCount() > 0)
        emit dataChanged(index(0, 0), index(m_table.RowCount() - 1, kQuoteColumnCount - 1));
}
