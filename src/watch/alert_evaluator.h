#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "watch/watch_list.h"

// One alert that fired: what the pop-up and the headless line show.
struct FiredAlert {
    std::string code;
    std::string nameGbk;
    AlertKind kind = AlertKind::PriceAtLeast;
    double value = 0; // 现价, or 涨幅/跌幅 in percent (a fall as a positive number)
    double limit = 0;
    // "600000 浦发银行 现价 10.52 ≥ 10.50" (UTF-8).
    std::string Text() const;
};

// The edge rule of the price alerts. Each condition of each code is an alert of its own that
// fires when it becomes true: a condition that was never evaluated counts as false, so one
// already true at the first quote fires once. It fires again only after it has been false,
// and at most once per kMinGapMs: a crossing within a minute of its last firing is dropped
// (the condition must go false and true again after that).
class AlertEvaluator {
public:
    static constexpr int64_t kMinGapMs = 60000;

    // The alerts to watch; the state of codes whose conditions stay the same is kept.
    void SetAlerts(const WatchList& list);
    bool Empty() const { return m_byCode.empty(); }
    bool Watches(std::string_view code) const { return m_byCode.find(std::string(code)) != m_byCode.end(); }

    // A quote of a watched code: its 现价 and 涨幅% cells as the quote table shows them (GBK
    // decimal text). An empty or zero price is no quote: every condition counts as false.
    // Fired alerts are appended to `fired`.
    void Evaluate(std::string_view code, std::string_view nameGbk, std::string_view lastText,
                  std::string_view changePctText, int64_t nowMs, std::vector<FiredAlert>& fired);

private:
    struct State {
        AlertConditions conditions;
        bool wasTrue[kAlertKindCount] = {};
        int64_t lastFiredMs[kAlertKindCount] = {};
        bool firedOnce[kAlertKindCount] = {};
    };
    std::unordered_map<std::string, State> m_byCode;
};
