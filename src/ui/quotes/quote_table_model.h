#pragma once

#include <cstdint>
#include <span>

#include <QAbstractTableModel>

class QuoteTable;

// The quote table as a table model of fourteen columns: the view asks only for the cells it
// paints, and each answer is read from the table at that moment (text and colour).
class CQuoteTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CQuoteTableModel(const QuoteTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The rows at these positions (ascending) changed their text: one dataChanged per run of
    // neighbouring rows, nothing else.
    void NotifyRowsChanged(std::span<const int32_t> rows);
    // Every row may hold other text (after a sort).
    void NotifyAllChanged();

protected:
    // The same for a model that shows the data columns from `firstSection` on.
    void NotifyRowsChanged(std::span<const int32_t> rows, int firstSection);

private:
    const QuoteTable& m_table;
};

// A GBK cell text as a QString (the common ASCII and dash texts without a table lookup).
QString QuoteCellQString(std::string_view gbk);
