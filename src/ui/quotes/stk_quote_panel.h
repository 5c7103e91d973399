#pragma once

#include <functional>

#include <QTimer>
#include <QWidget>

#include "core/data_handle.h"
#include "market/quote_table.h"
#include "ui/quotes/quote_list_rules.h"

class CHQManager;
class CQuoteTableModel;
class CQVGridListCtrl;

// What the quote list needs of the rest of the program; an empty hook does nothing.
struct QuoteListHooks {
    // CMySocket::RequestFullReports: the full reports and the incremental subscription (the
    // link sends them at most once per connection). Called on the first sizing of the list.
    std::function<void()> requestFullReports;
};

// The all-A-share list: the quote table and its inbox, the grid over them, the one-second
// drain and the keys. The inbox is registered with the hub for the panel's whole life.
class CStkQuotePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshPeriodMs = 1000; // REFRESH_TIMER_ID

    // Loads the table from Data/cod.db in the program folder and subscribes to `hub`.
    explicit CStkQuotePanel(QuoteListHooks hooks, CHQManager& hub, QWidget* parent = nullptr);
    explicit CStkQuotePanel(QuoteListHooks hooks, QWidget* parent = nullptr);
    ~CStkQuotePanel() override;

    // The timer's work: applies every queued report and repaints the rows they changed.
    void DrainNow();
    // What a header click on a data column does.
    void SortByColumn(int column);
    // Double-click and Enter: the focused row's page; nothing without a focused row.
    void OpenFocusedRow();
    // Insert and the context menu's 加入自选股: the focused row's stock joins the 自选股.
    void AddFocusedToWatchlist();

    const QuoteTable& Table() const { return m_table; }
    CDataHandle& Inbox() { return m_inbox; }
    CQVGridListCtrl* Grid() const { return m_pGrid; }
    CQuoteTableModel* Model() const { return m_pModel; }
    const QTimer& RefreshTimer() const { return m_timer; }
    const QuoteSortState& SortState() const { return m_sort; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RequestFrameClose();

    QuoteListHooks m_hooks;
    CHQManager& m_hub;
    QuoteTable m_table;
    CDataHandle m_inbox;
    QuoteSortState m_sort;
    CQuoteTableModel* m_pModel = nullptr;
    CQVGridListCtrl* m_pGrid = nullptr;
    QTimer m_timer;
    bool m_bFirstSizingPending = true;
};
