/*
 * Puts one extra column in front of the quote table's columns and hands the rest to the base model
 * with the column shifted by one. It keeps no copy of the rows, so the owner changes the table
 * first and notifies afterwards.
 */
#include "ui/quotes/watch_table_model.h"

#include <QColor>

#include "watch/watch_quotes.h"

CWatchTableModel::CWatchTableModel(const WatchQuotes& quotes, QObject* parent)
    : CQuoteTableModel(quotes.Table(), parent), m_quotes(quotes)
{
}

int CWatchTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kQuoteColumnCount + 1;
}

QVariant CWatchTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Tested before the columns are split, so the grey also covers the order cell and overrides
    // the base model's colours.
    if (role == Qt::ForegroundRole && m_quotes.Unknown(index.row()))
        return QColor(Qt::gray);
    // The base model counts without the order column: grid column 3 is its column 2.
    if (index.column() != kOrderColumn)
        return CQuoteTableModel::data(createIndex(index.row(), DataColumn(index.column())), role);
    switch (role) {
    case Qt::DisplayRole: {
        // Counted from 0, so the first stock shows 1; a negative position gives an empty cell.
        const int at = m_quotes.UserPosition(index.row());
        // A text, as every other cell: a number would go through the locale at each paint.
        return at >= 0 ? QVariant(QString::number(at + 1)) : QVariant();
    }
    case Qt::TextAlignmentRole: return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant CWatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == kOrderColumn && role == Qt::DisplayRole)
        return QString::fromUtf8(kOrderHeader);
    if (orientation == Qt::Horizontal && section != kOrderColumn)
        return CQuoteTableModel::headerData(DataColumn(section), orientation, role);
    return CQuoteTableModel::headerData(section, orientation, role);
}

void CWatchTableModel::Reset()
{
    // Nothing happens between the two calls because the rows have already changed in the table;
    // the pair makes views drop their old indexes.
    beginResetModel();
    endResetModel();
}
