/*
 * Shows the watched stocks in a grid and turns keys, clicks and menu choices into requests. The
 * panel reorders rows itself, but removing, moving and setting alerts go out through the hooks.
 * The focus is remembered as a stock code in m_strFocused and looked up again after each sort or
 * list change, because row numbers do not survive either. The table must already hold the new rows
 * when OnRowsChanged or OnListChanged is called, since both only tell the model to read it again.
 */
#include "ui/quotes/watch_panel.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "ui/quotes/alert_dlg.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stock_page.h"
#include "ui/quotes/watch_table_model.h"
#include "watch/watch_quotes.h"

CWatchPanel::CWatchPanel(WatchQuotes& quotes, WatchPanelHooks hooks, QWidget* parent)
    : QWidget(parent), m_quotes(quotes), m_hooks(std::move(hooks))
{
    m_pGrid = new CQVGridListCtrl(this);
    // Key presses arrive at the grid and mouse events at its viewport, so both need the filter.
    m_pGrid->installEventFilter(this);
    m_pGrid->viewport()->installEventFilter(this);
    setFocusProxy(m_pGrid);
    m_pModel = new CWatchTableModel(m_quotes, this);
    m_pGrid->setModel(m_pModel);
    m_pGrid->horizontalHeader()->resizeSection(CWatchTableModel::kOrderColumn, kOrderColumnWidth);
    // Connected after setModel, which gives the view a new selection model; an earlier connection
    // would stay on the old one.
    connect(m_pGrid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // An invalid index means no row is current; the last code is kept so that the focus can
        // return to it.
        if (current.isValid())
            m_strFocused = m_quotes.Table().Cell(current.row(), COL_CODE);
    });
    m_pGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowContextMenu(pos); });
    connect(m_pGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortBySection(section); });
    ShowSortIndicator();
}

CWatchPanel::~CWatchPanel()
{
    // The grid and the model read the owner's table: they go first, unwatched.
    m_pGrid->viewport()->removeEventFilter(this);
    // Events sent while the grid is being deleted would otherwise enter eventFilter, which
    // dereferences m_pGrid.
    m_pGrid->removeEventFilter(this);
    delete m_pGrid;
    m_pGrid = nullptr;
    delete m_pModel;
    m_pModel = nullptr;
}

void CWatchPanel::OnRowsChanged(std::span<const int32_t> rows)
{
    m_pModel->NotifyRowsChanged(rows);
}

void CWatchPanel::OnListChanged(bool keepSort)
{
    // A copy, because a change of the current row before FocusCode would overwrite the member.
    const std::string focused = m_strFocused;
    // A negative column means no column sort. Sorting comes before the reset, so the grid reads
    // the rows in their final order. Dropping the sort clears only the state here; the rows stay
    // in the order the table has.
    if (keepSort && m_sort.Column() >= 0)
        m_quotes.Sort(m_sort.Column(), m_sort.Ascending());
    else
        m_sort = QuoteSortState();
    m_pModel->Reset();
    ShowSortIndicator();
    FocusCode(focused);
}

void CWatchPanel::SortBySection(int section)
{
    if (section == CWatchTableModel::kOrderColumn) {
        m_sort = QuoteSortState();
        m_quotes.RestoreUserOrder();
    } else {
        const int column = CWatchTableModel::DataColumn(section);
        // A section outside the quote columns returns before the sort state or the rows are
        // touched.
        if (column < 0 || column >= kQuoteColumnCount)
            return;
        const QuoteSortState::Order order = m_sort.Click(column);
        m_quotes.Sort(order.column, order.ascending);
    }
    // The current index is a row number: if the sort takes the focused stock from row 5 to row 0,
    // row 5 holds another stock, and FocusCode has to find the code again.
    const std::string focused = m_strFocused;
    m_pModel->NotifyAllChanged();
    ShowSortIndicator();
    FocusCode(focused);
    m_pGrid->viewport()->update();
}

void CWatchPanel::ShowSortIndicator()
{
    QHeaderView* header = m_pGrid->horizontalHeader();
    // Without a column sort the arrow stands on the order column, ascending, as the rows then
    // follow the user's order.
    if (m_sort.Column() < 0) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(CWatchTableModel::kOrderColumn, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicatorShown(true);
    header->setSortIndicator(CWatchTableModel::Section(m_sort.Column()),
                             m_sort.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

std::string CWatchPanel::FocusedCode() const
{
    const QModelIndex focused = m_pGrid->currentIndex();
    // The table can shrink before the model hears of it, so the row is checked against the table's
    // present size.
    if (!focused.isValid() || focused.row() < 0 || focused.row() >= m_quotes.Table().RowCount())
        return {};
    return m_quotes.Table().Cell(focused.row(), COL_CODE);
}

void CWatchPanel::FocusCode(const std::string& code)
{
    // An empty code or one not in the table leaves the focus as it is.
    const int row = code.empty() ? -1 : m_quotes.Table().Find(code);
    if (row < 0)
        return;
    // Set here as well as in the currentChanged handler, because that signal does not fire when
    // the index is already current.
    m_strFocused = code;
    const QModelIndex index = m_pModel->index(row, CWatchTableModel::Section(COL_CODE));
    m_pGrid->setCurrentIndex(index);
    m_pGrid->scrollTo(index);
}

void CWatchPanel::RemoveFocused()
{
    const std::string code = FocusedCode();
    if (code.empty() || !m_hooks.remove)
        return;
    // Read before the hook runs, as the hook may change the rows and with them the current index.
    const int row = m_pGrid->currentIndex().row();
    // With an empty code, a list change reported from inside the hook does not look for the stock
    // being removed.
    m_strFocused.clear();
    m_hooks.remove(code);
    // The focus stays at the same place, on the next stock.
    const int rows = m_quotes.Table().RowCount();
    // The hook must have updated the table by now. Removing row 4 of 5 leaves 4 rows, and min(4,
    // 3) focuses row 3; removing row 1 focuses the stock that moved up into row 1.
    if (rows > 0)
        FocusCode(m_quotes.Table().Cell(std::min(row, rows - 1), COL_CODE));
}

void CWatchPanel::MoveFocused(int delta)
{
    const std::string code = FocusedCode();
    if (code.empty() || !m_hooks.move)
        return;
    // The code is passed, not the row: under a column sort the grid's row is not the place in the
    // user's order.
    m_hooks.move(code, delta);
}

void CWatchPanel::EditFocusedAlerts()
{
    const std::string code = FocusedCode();
    // A position in the list, kept apart from the table row below, since a column sort makes the
    // two differ.
    const int at = m_quotes.List().Find(code);
    if (code.empty() || at < 0 || !m_hooks.setAlerts)
        return;
    const int row = m_quotes.Table().Find(code);
    const QString stock = QString::fromStdString(code) + QStringLiteral(" ")
                        + QString::fromStdString(GbkToUtf8(m_quotes.Table().Cell(row, COL_NAME)));
    CAlertDlg dlg(stock, m_quotes.List().Entries()[static_cast<size_t>(at)].alerts, this);
    // The rows may change while the dialog runs its own event loop, so the result is stored under
    // the code taken before it opened.
    if (dlg.exec() == QDialog::Accepted)
        m_hooks.setAlerts(code, dlg.Conditions());
}

void CWatchPanel::OpenFocusedRow()
{
    const std::string code = FocusedCode();
    if (!code.empty())
        OpenStockPage(code, MarketOfListedCode(code));
}

void CWatchPanel::ShowContextMenu(const QPoint& pos)
{
    const QModelIndex at = m_pGrid->indexAt(pos);
    // The row under the pointer becomes current first, so the menu acts on it. A click below the
    // rows keeps the earlier focus, and the menu acts on that stock.
    if (at.isValid())
        m_pGrid->setCurrentIndex(at);
    if (FocusedCode().empty())
        return;
    QMenu menu(this);
    // The text after the tab is only displayed; the keys themselves are handled in eventFilter.
    menu.addAction(QStringLiteral("删除自选股\tDel"), this, [this] { RemoveFocused(); });
    menu.addAction(QStringLiteral("预警设置..."), this, [this] { EditFocusedAlerts(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("上移\tCtrl+Up"), this, [this] { MoveFocused(-1); });
    menu.addAction(QStringLiteral("下移\tCtrl+Down"), this, [this] { MoveFocused(1); });
    menu.exec(m_pGrid->viewport()->mapToGlobal(pos));
}

void CWatchPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pGrid->setGeometry(0, 0, width(), height());
    if (m_bFirstSizingPending) {
        // Cleared before the call, so a resize caused by the hook cannot ask a second time.
        m_bFirstSizingPending = false;
        if (m_hooks.requestFullReports)
            m_hooks.requestFullReports();
    }
}

bool CWatchPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pGrid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            OpenFocusedRow();
        // The double click is not consumed, so the grid still handles it in its own way.
        return false;
    }
    if (watched != m_pGrid || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OpenFocusedRow(); return true;
    case Qt::Key_Delete: RemoveFocused(); return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Plain Up and Down go on to the grid, which moves the focus. With Ctrl they are consumed,
        // so the stock moves and the grid does not also step.
        if (!ctrl)
            return false;
        MoveFocused(key->key() == Qt::Key_Up ? -1 : 1);
        return true;
    default: return false;
    }
}
