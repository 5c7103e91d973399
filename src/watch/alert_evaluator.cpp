/*
 * Turns quotes of watched codes into fired alerts by watching each condition step from false to
 * true. AlertEvaluator::SetAlerts rebuilds the per-code state from a WatchList and must run before
 * Evaluate can find a code. Evaluate then tests the set conditions of one quote against that
 * state, updates it and appends a FiredAlert for each step that passes the gap rule.
 * FiredAlert::Text later formats such a record for display.
 */
#include "watch/alert_evaluator.h"

#include "market/cell_number.h"
#include "market/format_number.h"
#include "platform/gbk.h"

std::string FiredAlert::Text() const
{
    const char* what = "现价 ";
    const char* sign = " ≥ ";
    const char* unit = "";
    switch (kind) {
    case AlertKind::PriceAtLeast: break;
    case AlertKind::PriceAtMost: sign = " ≤ "; break;
    case AlertKind::RiseAtLeast: what = "涨幅 "; unit = "%"; break;
    case AlertKind::FallAtLeast: what = "跌幅 "; unit = "%"; break;
    }
    return code + " " + GbkToUtf8(nameGbk) + " " + what + FormatNumber(value, 2) + unit + sign
           + FormatNumber(limit, 2) + unit;
}

void AlertEvaluator::SetAlerts(const WatchList& list)
{
    // Built anew, so codes that left the list or lost their last condition drop out with their
    // history.
    std::unordered_map<std::string, State> next;
    for (const WatchEntry& e : list.Entries()) {
        if (!e.alerts.Any())
            continue;
        State s;
        s.conditions = e.alerts;
        if (auto it = m_byCode.find(e.code); it != m_byCode.end()) {
            // A condition whose limit stays keeps its history; a new limit starts afresh.
            for (size_t k = 0; k < kAlertKindCount; ++k) {
                if (it->second.conditions.limits[k] == e.alerts.limits[k]) {
                    s.wasTrue[k] = it->second.wasTrue[k];
                    s.lastFiredMs[k] = it->second.lastFiredMs[k];
                    s.firedOnce[k] = it->second.firedOnce[k];
                }
            }
        }
        next.emplace(e.code, s);
    }
    m_byCode = std::move(next);
}

void AlertEvaluator::Evaluate(std::string_view code, std::string_view nameGbk, std::string_view lastText,
                              std::string_view changePctText, int64_t nowMs, std::vector<FiredAlert>& fired)
{
    auto it = m_byCode.find(std::string(code));
    if (it == m_byCode.end())
        return;
    State& s = it->second;
    const double last = CellDouble(lastText);
    const bool quoted = last > 0;
    const double pct = CellDouble(changePctText);
    for (size_t k = 0; k < kAlertKindCount; ++k) {
        const std::optional<double>& limit = s.conditions.limits[k];
        if (!limit)
            continue;
        const auto kind = static_cast<AlertKind>(k);
        double value = last;
        bool now = false;
        if (quoted) {
            switch (kind) {
            case AlertKind::PriceAtLeast: now = last >= *limit; break;
            case AlertKind::PriceAtMost: now = last <= *limit; break;
            case AlertKind::RiseAtLeast: value = pct; now = pct >= *limit; break;
            // The change is negated: -3.2 becomes 3.2 and meets a limit of 3, and Text prints that
            // positive number.
            case AlertKind::FallAtLeast: value = -pct; now = -pct >= *limit; break;
            }
        }
        const bool rose = now && !s.wasTrue[k];
        // Stored before the gap test, so a crossing dropped there still counts as seen and does
        // not fire late while the condition stays true.
        s.wasTrue[k] = now;
        // firedOnce guards the initial lastFiredMs of 0: without it, a first crossing at nowMs
        // 5000 would look like a repeat after 5 s and be dropped.
        if (!rose || (s.firedOnce[k] && nowMs - s.lastFiredMs[k] < kMinGapMs))
            continue;
        s.firedOnce[k] = true;
        s.lastFiredMs[k] = nowMs;
        fired.push_back(FiredAlert{std::string(code), std::string(nameGbk), kind, value, *limit});
    }
}
