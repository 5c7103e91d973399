#pragma once

#include <functional>
#include <span>
#include <string>

#include <QWidget>

#include "ui/quotes/quote_list_rules.h"
#include "watch/watch_list.h"

class CQVGridListCtrl;
class CWatchTableModel;
class QMdiSubWindow;
class WatchQuotes;

// What the 自选股 window asks of the owner of the list; an empty hook does nothing.
struct WatchPanelHooks {
    std::function<void(const std::string& code)> remove;
    std::function<void(const std::string& code, int delta)> move;
    std::function<void(const std::string& code, const AlertConditions& alerts)> setAlerts;
    // The full reports and the incremental subscription, on the first sizing (as the quote list).
    std::function<void()> requestFullReports;
};

// The 自选股 window's content: the quote list's grid over the watched rows, with a leading
// "序" column. Delete removes the focused stock, Ctrl+Up/Down move it in the user's order,
// Enter opens its page; the context menu also sets its alerts. A header click sorts like the
// quote list; a click on "序" brings the user's order back. The owner drains the rows once a
// second and passes on what changed.
class CWatchPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "自选股";
    static constexpr int kOrderColumnWidth = 48;

    CWatchPanel(WatchQuotes& quotes, WatchPanelHooks hooks, QWidget* parent = nullptr);
    ~CWatchPanel() override;

    // The drain's repaint: these rows (ascending) changed.
    void OnRowsChanged(std::span<const int32_t> rows);
    // The list changed (added, removed, moved codes): every row may be another. A column sort
    // chosen before is applied again, unless the user's order was asked for.
    void OnListChanged(bool keepSort);

    void SortBySection(int section);
    void RemoveFocused();
    void MoveFocused(int delta);
    void EditFocusedAlerts();
    void OpenFocusedRow();
    // The focused row's code, "" without one.
    std::string FocusedCode() const;
    void FocusCode(const std::string& code);

    CQVGridListCtrl* Grid() const { return m_pGrid; }
    CWatchTableModel* Model() const { return m_pModel; }
    const QuoteSortState& SortState() const { return m_sort; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowContextMenu(const QPoint& pos);
    void ShowSortIndicator();

    WatchQuotes& m_quotes;
    WatchPanelHooks m_hooks;
    QuoteSortState m_sort;
    CWatchTableModel* m_pModel = nullptr;
    CQVGridListCtrl* m_pGrid = nullptr;
    bool m_bFirstSizingPending = true;
    // The code of the focused row as last chosen: the rows under the grid may be others by the
    // time the list or the sort changes, and the focus follows the code.
    std::string m_strFocused;
};
