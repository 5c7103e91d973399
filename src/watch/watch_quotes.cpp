/*
 * Keeps a quote table in step with the watched list and feeds its changed rows to the alert
 * evaluator. SetList takes a list and arranges one row per code; Drain then applies the reports
 * queued in the inbox, evaluates alerts and asks for repaints. Sorting changes only the table's
 * row order, while m_list keeps the user's. Whatever rearranges the rows must end in
 * UpdateUserPositions, because m_userPos and m_unknown are indexed by row.
 */
#include "watch/watch_quotes.h"

#include "market/quote_table.h"

WatchQuotes::WatchQuotes(NameSource names)
    : m_names(names ? std::move(names) : NameSource(&WatchQuotes::NamesFromCodeDatabase))
{
}

std::unordered_map<std::string, std::string> WatchQuotes::NamesFromCodeDatabase()
{
    // The all-A-share table's own reading of the code database, so both lists agree on
    // which codes are A shares and what they are called.
    QuoteTable all;
    all.Load();
    std::unordered_map<std::string, std::string> names;
    names.reserve(static_cast<size_t>(all.RowCount()));
    for (int32_t r = 0; r < all.RowCount(); ++r)
        names.emplace(all.Cell(r, COL_CODE), all.Cell(r, COL_NAME));
    return names;
}

void WatchQuotes::SetList(const WatchList& list)
{
    bool fresh = false;
    // A code that still has no name counts as new each time, so setting a list that holds one
    // reads the names again.
    for (const WatchEntry& e : list.Entries())
        fresh = fresh || m_nameOf.find(e.code) == m_nameOf.end();
    if (fresh)
        m_nameOf = m_names();
    m_list = list;
    // m_list must be assigned first: both the evaluator's state and the rows are built from it.
    m_alerts.SetAlerts(m_list);
    m_bUserOrder = true;
    ArrangeRows();
}

void WatchQuotes::RefreshNames()
{
    m_nameOf = m_names();
    if (m_bUserOrder) {
        ArrangeRows();
        return;
    }
    // Sorted rows stay where they are; only their names change.
    std::vector<std::pair<std::string, std::string>> rows;
    for (int32_t r = 0; r < m_table.RowCount(); ++r) {
        const std::string& code = m_table.Cell(r, COL_CODE);
        auto it = m_nameOf.find(code);
        rows.emplace_back(code, it != m_nameOf.end() ? it->second : std::string(kUnknownNameGbk));
    }
    m_table.Arrange(rows);
    UpdateUserPositions();
}

void WatchQuotes::ArrangeRows()
{
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(m_list.Size());
    for (const WatchEntry& e : m_list.Entries()) {
        auto it = m_nameOf.find(e.code);
        rows.emplace_back(e.code, it != m_nameOf.end() ? it->second : std::string(kUnknownNameGbk));
    }
    m_table.Arrange(rows);
    UpdateUserPositions();
}

void WatchQuotes::UpdateUserPositions()
{
    std::unordered_map<std::string, int32_t> at;
    for (size_t i = 0; i < m_list.Size(); ++i)
        at.emplace(m_list.Entries()[i].code, static_cast<int32_t>(i));
    // Rebuilt in full, since a sort or a new list can change which code any row holds.
    m_userPos.assign(static_cast<size_t>(m_table.RowCount()), -1);
    m_unknown.assign(static_cast<size_t>(m_table.RowCount()), false);
    m_bHasUnknown = false;
    for (int32_t r = 0; r < m_table.RowCount(); ++r) {
        auto it = at.find(m_table.Cell(r, COL_CODE));
        m_userPos[static_cast<size_t>(r)] = it != at.end() ? it->second : -1;
        const bool unknown = m_nameOf.find(m_table.Cell(r, COL_CODE)) == m_nameOf.end();
        m_unknown[static_cast<size_t>(r)] = unknown;
        m_bHasUnknown = m_bHasUnknown || unknown;
    }
}

bool WatchQuotes::Drain(int64_t nowMs, const RepaintFn& repaint, std::vector<FiredAlert>& fired)
{
    // The first call only starts the clock: with a first Drain at 1000, names are retried from
    // 31000 on.
    if (!m_lastNamesMs)
        m_lastNamesMs = nowMs;
    bool renamed = false;
    if (m_bHasUnknown && nowMs - *m_lastNamesMs >= kNamesRetryMs) {
        m_lastNamesMs = nowMs;
        // Done before the reports are applied, so alerts fired below carry the new names.
        RefreshNames();
        renamed = true;
    }
    const bool alerts = !m_alerts.Empty();
    m_table.Drain(m_inbox, [&](std::span<const int32_t> rows) {
        // With no alerts set the loop gets an empty span and only the repaint runs. Rows whose
        // code has no alerts are passed too; Evaluate returns early for them.
        for (int32_t r : alerts ? rows : std::span<const int32_t>()) {
            m_alerts.Evaluate(m_table.Cell(r, COL_CODE), m_table.Cell(r, COL_NAME), m_table.Cell(r, COL_LAST),
                              m_table.Cell(r, COL_CHANGE_PCT), nowMs, fired);
        }
        if (repaint)
            repaint(rows);
    });
    return renamed;
}

bool WatchQuotes::Sort(int32_t column, bool ascending)
{
    // A refused sort leaves the order flag and the positions as they were.
    if (!m_table.Sort(column, ascending))
        return false;
    m_bUserOrder = false;
    UpdateUserPositions();
    return true;
}

void WatchQuotes::RestoreUserOrder()
{
    m_bUserOrder = true;
    ArrangeRows();
}
