#include "ui/quotes/qv_grid_list_ctrl.h"

#include <algorithm>
#include <cmath>

#include <QHeaderView>
#include <QPainter>
#include <QPaintEvent>

#include "ui/quotes/quote_list_rules.h"

CQVGridListCtrl::CQVGridListCtrl(QWidget* parent) : QTableView(parent)
{
    QFont f = font();
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 1.5);
    else
        f.setPixelSize(static_cast<int>(std::lround(f.pixelSize() * 1.5)));
    setFont(f);

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setFrameShape(QFrame::StyledPanel);

    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(static_cast<int>(std::lround(QFontMetricsF(f).height() * 1.2)));

    QHeaderView* header = horizontalHeader();
    header->setFont(f);
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultSectionSize(kQuoteColumnWidth);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSortIndicatorShown(false);

    // The selected row keeps its highlight while another window has the focus.
    QPalette p = palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
    setPalette(p);

    // Text from an input method goes to the keyboard helper like typed characters.
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

void CQVGridListCtrl::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    QHeaderView* header = horizontalHeader();
    for (int c = 0; model != nullptr && c < model->columnCount(); ++c)
        header->resizeSection(c, kQuoteColumnWidth);
}

std::pair<int, int> CQVGridListCtrl::VisibleRows() const
{
    if (model() == nullptr || model()->rowCount() == 0)
        return {-1, -1};
    const int first = rowAt(0);
    if (first < 0)
        return {-1, -1};
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = model()->rowCount() - 1;
    return {first, last};
}

void CQVGridListCtrl::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (model() != nullptr && model()->rowCount() == 0) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::Text));
        const QRect area = viewport()->rect().adjusted(0, 8, 0, 0);
        painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, QString::fromLatin1(kEmptyText));
    }
}

// A changed range repaints only where it shows: rows and columns out of view cost nothing,
// and a drain that touches every row repaints the visible part once.
void CQVGridListCtrl::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft == bottomRight) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const auto [first, last] = VisibleRows();
    if (first < 0)
        return;
    const int from = std::max(topLeft.row(), first);
    const int to = std::min(bottomRight.row(), last);
    if (from > to)
        return;
    const int top = rowViewportPosition(from);
    const int bottom = rowViewportPosition(to) + rowHeight(to);
    // Only the columns of the range: a list with a column that reports never change (the
    // 自选股's 序) does not repaint it. Columns may have been dragged, so each is placed.
    int left = viewport()->width();
    int right = 0;
    for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
        if (isColumnHidden(c))
            continue;
        const int x = columnViewportPosition(c);
        left = std::min(left, std::max(x, 0));
        right = std::max(right, std::min(x + columnWidth(c), viewport()->width()));
    }
    if (left >= right)
        return;
    viewport()->update(QRect(left, top, right - left, bottom - top));
}

// Gaining the focus does not make a row current by itself: until the user picks a row there
// is no focused row, and Enter opens nothing.
void CQVGridListCtrl::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    viewport()->update();
}

void CQVGridListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    setAttribute(Qt::WA_InputMethodEnabled, true);
}
