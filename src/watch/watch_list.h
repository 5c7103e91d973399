#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user's own list of stocks (自选股) and the price alerts set on them: plain values with
// their text form, shared by the store file and the headless client's --alert option.

// The four conditions of a watched stock, each optional: 现价 ≥ X, 现价 ≤ Y, 涨幅 ≥ Z %,
// 跌幅 ≥ Z % (a fall of at least Z %: the change is -Z % or lower).
enum class AlertKind : int { PriceAtLeast = 0, PriceAtMost, RiseAtLeast, FallAtLeast };
constexpr size_t kAlertKindCount = 4;

struct AlertConditions {
    std::array<std::optional<double>, kAlertKindCount> limits;

    std::optional<double>& operator[](AlertKind kind) { return limits[static_cast<size_t>(kind)]; }
    const std::optional<double>& operator[](AlertKind kind) const { return limits[static_cast<size_t>(kind)]; }
    bool Any() const;
    bool operator==(const AlertConditions&) const = default;
};

// One condition as text, "price>=10.5", "price<=9", "rise>=5" or "fall>=3": the form of the
// command line and of the store file.
std::string AlertConditionText(AlertKind kind, double limit);
// "price>=", "price<=", "rise>=" or "fall>=".
std::string_view AlertConditionPrefix(AlertKind kind);
// Reads one such text into `out`; false (out unchanged) for anything else. A limit is a
// plain decimal number of at most kMaxLimitChars characters, greater than 0 and at most
// 1,000,000 (percentages at most 100).
constexpr size_t kMaxLimitChars = 24;
bool ParseAlertCondition(std::string_view text, AlertConditions* out);
// "CODE:COND[,COND...]" as --alert takes it; false with `error` set when it does not read.
bool ParseAlertOption(std::string_view text, std::string* code, AlertConditions* out, std::string* error);

// A six-digit ASCII code.
bool IsWatchCode(std::string_view code);
// "600000,000001" into codes; false with `error` naming the first bad one. Empty text: none.
bool ParseWatchCodes(std::string_view text, std::vector<std::string>* codes, std::string* error);

struct WatchEntry {
    std::string code;
    AlertConditions alerts;
    bool operator==(const WatchEntry&) const = default;
};

// The watched codes in the user's order, each once, at most kMaxCodes of them.
class WatchList {
public:
    static constexpr size_t kMaxCodes = 1000;

    const std::vector<WatchEntry>& Entries() const { return m_entries; }
    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // The position of a code, or -1.
    int Find(std::string_view code) const;
    bool Contains(std::string_view code) const { return Find(code) >= 0; }

    enum class AddResult { Added, AlreadyListed, Full, BadCode };
    AddResult Add(std::string_view code);
    bool Remove(std::string_view code);
    // Moves a code one place up (delta -1) or down (+1); false at either end or when unknown.
    bool Move(std::string_view code, int delta);
    // Sets a listed code's alerts; false when the code is not listed.
    bool SetAlerts(std::string_view code, const AlertConditions& alerts);
    // The alerts of a listed code, adding the code when it is missing and there is room.
    bool MergeAlerts(std::string_view code, const AlertConditions& alerts);

    // The store file's text: the line "QVWATCH 1", then one line per code in order, the code
    // followed by its conditions, separated by blanks.
    std::string Serialize() const;
    // Reads that text; false for anything else (an unknown line, a duplicate, a bad
    // condition, more than kMaxCodes codes), leaving `out` empty.
    static bool Parse(std::string_view text, WatchList* out);

    bool operator==(const WatchList&) const = default;

private:
    std::vector<WatchEntry> m_entries;
};
