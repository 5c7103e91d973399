#include "ui/quotes/stk_quote_panel.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>

#include "core/hq_manager.h"
#include "platform/diag_log.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui/quotes/quote_table_model.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stock_page.h"
#include "ui/quotes/watch_add.h"

CStkQuotePanel::CStkQuotePanel(QuoteListHooks hooks, QWidget* parent)
    : CStkQuotePanel(std::move(hooks), CHQManager::GetInstance(), parent)
{
}

CStkQuotePanel::CStkQuotePanel(QuoteListHooks hooks, CHQManager& hub, QWidget* parent)
    : QWidget(parent), m_hooks(std::move(hooks)), m_hub(hub), m_timer(this)
{
    m_pGrid = new CQVGridListCtrl(this);
    m_pGrid->installEventFilter(this);
    // A double-click anywhere in the grid, on a row or below the last one, opens the focused
    // row; the view's own signal fires only on a cell.
    m_pGrid->viewport()->installEventFilter(this);

    // The rows never change in number afterwards: reports only update them.
    m_table.Load();
    m_pModel = new CQuoteTableModel(m_table, this);
    m_pGrid->setModel(m_pModel);

    connect(m_pGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortByColumn(section); });
    m_pGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex at = m_pGrid->indexAt(pos);
        if (!at.isValid())
            return;
        m_pGrid->setCurrentIndex(at);
        QMenu menu(this);
        menu.addAction(QStringLiteral("加入自选股\tIns"), this, [this] { AddFocusedToWatchlist(); });
        menu.exec(m_pGrid->viewport()->mapToGlobal(pos));
    });

    m_timer.setInterval(kRefreshPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { DrainNow(); });
    m_timer.start();

    m_hub.Subscribe(m_inbox);
}

CStkQuotePanel::~CStkQuotePanel()
{
    m_timer.stop();
    m_hub.Unsubscribe(m_inbox);
    // The grid and the model read the table: they go before it does, and without this
    // panel looking at their events on the way out.
    m_pGrid->viewport()->removeEventFilter(this);
    m_pGrid->removeEventFilter(this);
    delete m_pGrid;
    m_pGrid = nullptr;
    delete m_pModel;
    m_pModel = nullptr;
}

void CStkQuotePanel::DrainNow()
{
    m_table.Drain(m_inbox, [this](std::span<const int32_t> rows) {
        m_pModel->NotifyRowsChanged(rows);
        if (!rows.empty())
            DiagLogf("quote list: %zu rows changed", rows.size());
    });
}

void CStkQuotePanel::SortByColumn(int column)
{
    if (column < 0 || column >= kQuoteColumnCount)
        return;
    const QuoteSortState::Order order = m_sort.Click(column);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_table.Sort(order.column, order.ascending);
    m_pModel->NotifyAllChanged();
    QGuiApplication::restoreOverrideCursor();
    QHeaderView* header = m_pGrid->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(order.column, order.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_pGrid->viewport()->update();
}

void CStkQuotePanel::OpenFocusedRow()
{
    const QModelIndex focused = m_pGrid->currentIndex();
    if (!focused.isValid() || focused.row() < 0 || focused.row() >= m_table.RowCount())
        return;
    const std::string& code = m_table.Cell(focused.row(), COL_CODE);
    OpenStockPage(code, MarketOfListedCode(code));
}

void CStkQuotePanel::AddFocusedToWatchlist()
{
    const QModelIndex focused = m_pGrid->currentIndex();
    if (focused.isValid() && focused.row() >= 0 && focused.row() < m_table.RowCount())
        AddToWatchlist(this, m_table.Cell(focused.row(), COL_CODE));
}

void CStkQuotePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pGrid->setGeometry(0, 0, width(), height());
    if (m_bFirstSizingPending) {
        m_bFirstSizingPending = false;
        if (m_hooks.requestFullReports)
            m_hooks.requestFullReports();
    }
}

bool CStkQuotePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pGrid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            OpenFocusedRow();
        return false;
    }
    if (watched == m_pGrid && event->type() == QEvent::InputMethod) {
        const QString text = static_cast<QInputMethodEvent*>(event)->commitString();
        if (!text.isEmpty())
            KeyHelperShow(this, text);
        return true;
    }
    if (watched != m_pGrid || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OpenFocusedRow(); return true;
    case Qt::Key_Escape: RequestFrameClose(); return true;
    case Qt::Key_Insert: AddFocusedToWatchlist(); return true;
    default: break;
    }
    // Every typed character (control characters too) starts or continues a lookup. Keys that
    // type nothing (arrows, page keys) move in the grid; Delete, whose text is DEL, types
    // nothing either, and a key with Alt or Meta is a command (Alt+letter is for the menus).
    const QString text = key->text();
    if (text.isEmpty() || key->key() == Qt::Key_Delete || text == QStringLiteral("\x7f")
        || (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    KeyHelperShow(this, text);
    return true;
}

// The list's frame refuses to close and brings the tracking view forward instead.
void CStkQuotePanel::RequestFrameClose()
{
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(w)) {
            frame->close();
            return;
        }
    }
}
