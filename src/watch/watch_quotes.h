#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_handle.h"
#include "market/quote_table.h"
#include "watch/alert_evaluator.h"
#include "watch/watch_list.h"

// The watched stocks' quotes and alerts: a quote table that holds only the watched codes,
// fed from its own inbox of the hub like the all-A-share list, and the alert evaluation of
// the rows each drained report changed. Both clients keep one for the whole run, so alerts
// fire whether the 自选股 window is open or not. Used on one thread (the GUI thread, or the
// headless client's main thread); only the inbox is shared.
class WatchQuotes {
public:
    using RepaintFn = QuoteTable::RepaintFn;

    // The name a code shows when the code table does not know it (GBK "—").
    static constexpr std::string_view kUnknownNameGbk = "\xA1\xAA";

    // The names of the A shares (GBK), by code: normally read from the code database with
    // the all-A-share table's own loading; tests give their own.
    using NameSource = std::function<std::unordered_map<std::string, std::string>()>;
    explicit WatchQuotes(NameSource names = {});

    // The list to show and evaluate, in the user's order (a column sort is dropped). Names are
    // read again when a code is new to this object.
    void SetList(const WatchList& list);
    const WatchList& List() const { return m_list; }
    // Reads the names again (the code tables came after the list was set) and renames rows.
    void RefreshNames();

    // Applies every queued report; after each, evaluates the alerts of the rows it changed
    // and calls `repaint` with them. Fired alerts are appended to `fired`. Codes without a name
    // are looked up again every kNamesRetryMs first; true when that renamed the rows (the
    // owner shows them all again).
    bool Drain(int64_t nowMs, const RepaintFn& repaint, std::vector<FiredAlert>& fired);

    // A column sort of the rows (as the quote list's), or back to the user's order.
    bool Sort(int32_t column, bool ascending);
    void RestoreUserOrder();
    bool InUserOrder() const { return m_bUserOrder; }

    const QuoteTable& Table() const { return m_table; }
    QuoteTable& MutableTable() { return m_table; }
    CDataHandle& Inbox() { return m_inbox; }
    // The code table does not know this row's code.
    bool Unknown(int32_t row) const
    {
        return row >= 0 && static_cast<size_t>(row) < m_unknown.size() && m_unknown[static_cast<size_t>(row)];
    }
    // The row's place in the user's order (0-based), -1 outside the table.
    int32_t UserPosition(int32_t row) const
    {
        return row >= 0 && static_cast<size_t>(row) < m_userPos.size() ? m_userPos[static_cast<size_t>(row)] : -1;
    }

    // Reads the names of the A shares from Data/cod.db of the program folder.
    static std::unordered_map<std::string, std::string> NamesFromCodeDatabase();

private:
    void ArrangeRows();
    void UpdateUserPositions();

    NameSource m_names;
    std::unordered_map<std::string, std::string> m_nameOf;
    WatchList m_list;
    QuoteTable m_table;
    CDataHandle m_inbox;
    AlertEvaluator m_alerts;
    bool m_bUserOrder = true;
    std::vector<int32_t> m_userPos; // by row
    std::vector<bool> m_unknown;    // by row: the code has no name
    // Codes without a name are looked up again now and then: the code tables may come later.
    static constexpr int64_t kNamesRetryMs = 30000;
    bool m_bHasUnknown = false;
    std::optional<int64_t> m_lastNamesMs;
};
