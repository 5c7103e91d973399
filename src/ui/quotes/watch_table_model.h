#pragma once

#include "ui/quotes/quote_table_model.h"

class WatchQuotes;

// The 自选股 grid's model: the quote list's columns after a leading "序" column, the place of
// each row's code in the user's order. A code the code table no longer knows shows greyed.
class CWatchTableModel : public CQuoteTableModel {
    Q_OBJECT
public:
    static constexpr int kOrderColumn = 0;
    static constexpr const char* kOrderHeader = "序";

    explicit CWatchTableModel(const WatchQuotes& quotes, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The quote table's data column of a grid column (-1 for the order column), and back.
    static int DataColumn(int section) { return section - 1; }
    static int Section(int dataColumn) { return dataColumn + 1; }

    // The quote cells of these rows changed (序 does not change with quotes).
    void NotifyRowsChanged(std::span<const int32_t> rows) { CQuoteTableModel::NotifyRowsChanged(rows, Section(0)); }
    // The rows may all be other rows now (added, removed or reordered codes).
    void Reset();

private:
    const WatchQuotes& m_quotes;
};
