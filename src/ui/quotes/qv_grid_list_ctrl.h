#pragma once

#include <QTableView>

// The quote list's grid: full-row selection, grid lines, headers that can be dragged to
// reorder the columns, a text font half as large again as the default, and a selection that
// stays visible when the grid loses the focus. Rows are all one height, so the grid lays out
// and paints only the rows in view.
class CQVGridListCtrl : public QTableView {
    Q_OBJECT
public:
    static constexpr const char* kEmptyText = "There are no items to show in this view.";

    explicit CQVGridListCtrl(QWidget* parent = nullptr);

    // After a model is set: the column widths and the header look.
    void setModel(QAbstractItemModel* model) override;

    // The rows in view, [first, last]; {-1, -1} when none.
    std::pair<int, int> VisibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
};
