/*
 * Holds the watched codes with their alert limits and converts them to and from text.
 * ParseAlertCondition is the single gate for a condition's text: both the option reader and
 * WatchList::Parse go through it, so the same limits apply to each. Every change to the list's
 * codes goes through IsWatchCode and the duplicate and size checks in Add, also when a stored text
 * is read. The parsers that build a whole result work on a local value and hand it over only when
 * all of the text has been read.
 */
#include "watch/watch_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/file_io.h"

namespace {

constexpr std::string_view kHeader = "QVWATCH 1";
constexpr double kMaxPrice = 1000000.0;
constexpr double kMaxPercent = 100.0;

struct ConditionName {
    AlertKind kind;
    std::string_view prefix;
};
// Must stay in the order of AlertKind, because AlertConditionPrefix indexes it by the kind's
// value. No prefix begins another, so the first match in ParseAlertCondition is the only one.
constexpr ConditionName kConditionNames[] = {
    {AlertKind::PriceAtLeast, "price>="},
    {AlertKind::PriceAtMost, "price<="},
    {AlertKind::RiseAtLeast, "rise>="},
    {AlertKind::FallAtLeast, "fall>="},
};

// A plain decimal: digits with at most one point, no sign, no exponent, no blanks.
std::optional<double> ParseLimit(std::string_view text)
{
    if (text.empty() || text.size() > kMaxLimitChars)
        return std::nullopt;
    int points = 0;
    // Checked before from_chars, which on its own would also take "-1", "1e5", "inf" and "nan".
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (points > 1 || text == ".")
        return std::nullopt;
    double value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and the value be in range for a double. "5." and ".5" both
    // pass.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

bool AlertConditions::Any() const
{
    return std::any_of(limits.begin(), limits.end(), [](const auto& l) { return l.has_value(); });
}

std::string_view AlertConditionPrefix(AlertKind kind)
{
    return kConditionNames[static_cast<size_t>(kind)].prefix;
}

std::string AlertConditionText(AlertKind kind, double limit)
{
    for (const auto& n : kConditionNames) {
        if (n.kind == kind) {
            // The shortest plain decimal that reads back as the same number.
            char buf[64];
            const auto res = std::to_chars(buf, buf + sizeof buf, limit, std::chars_format::fixed);
            // A number that does not fit the buffer leaves only the prefix, which
            // ParseAlertCondition refuses.
            const std::string text(buf, res.ec == std::errc() ? res.ptr : buf);
            return std::string(n.prefix) + text;
        }
    }
    return {};
}

bool ParseAlertCondition(std::string_view text, AlertConditions* out)
{
    for (const auto& n : kConditionNames) {
        if (text.substr(0, n.prefix.size()) != n.prefix)
            continue;
        const std::optional<double> limit = ParseLimit(text.substr(n.prefix.size()));
        const bool percent = n.kind == AlertKind::RiseAtLeast || n.kind == AlertKind::FallAtLeast;
        // The upper bound is inclusive: "fall>=100" passes, "fall>=100.5" does not, while
        // "price>=100.5" does. "0" and "0.00" fail the test above zero.
        if (!limit || !(*limit > 0) || *limit > (percent ? kMaxPercent : kMaxPrice))
            return false;
        (*out)[n.kind] = *limit;
        return true;
    }
    return false;
}

bool ParseAlertOption(std::string_view text, std::string* code, AlertConditions* out, std::string* error)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || !IsWatchCode(text.substr(0, colon))) {
        *error = "'" + std::string(text) + "' is not CODE:CONDITION (a six-digit code)";
        return false;
    }
    // Collected here so that code and out stay untouched on failure. When a kind is given twice,
    // the later limit wins: "price>=10,price>=11" keeps 11.
    AlertConditions alerts;
    std::string_view rest = text.substr(colon + 1);
    // Runs at least once, so "600000:" reaches ParseAlertCondition with an empty text and is
    // refused.
    do {
        const size_t comma = rest.find(',');
        const std::string_view one = rest.substr(0, comma);
        if (!ParseAlertCondition(one, &alerts)) {
            *error = "'" + std::string(one) + "' is not price>=X, price<=Y, rise>=Z or fall>=Z (a number above 0)";
            return false;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // After "price>=10," nothing is left and the loop would end as if the text were complete;
        // this test refuses the trailing comma.
        if (comma != std::string_view::npos && rest.empty()) {
            *error = "an empty condition in '" + std::string(text) + "'";
            return false;
        }
    } while (!rest.empty());
    *code = std::string(text.substr(0, colon));
    *out = alerts;
    return true;
}

bool IsWatchCode(std::string_view code)
{
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseWatchCodes(std::string_view text, std::vector<std::string>* codes, std::string* error)
{
    codes->clear();
    // A single trailing comma leaves an empty rest and ends the loop, so "600000," gives one code.
    // A leading or doubled comma gives an empty code and fails.
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view code = text.substr(0, comma);
        if (!IsWatchCode(code)) {
            *error = "'" + std::string(code) + "' is not a six-digit code";
            codes->clear();
            return false;
        }
        // Repeats are dropped and the first position kept, so the size test after the loop counts
        // distinct codes.
        if (std::find(codes->begin(), codes->end(), code) == codes->end())
            codes->emplace_back(code);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    if (codes->size() > WatchList::kMaxCodes) {
        *error = "more than " + std::to_string(WatchList::kMaxCodes) + " codes";
        codes->clear();
        return false;
    }
    return true;
}

int WatchList::Find(std::string_view code) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].code == code)
            return static_cast<int>(i);
    }
    return -1;
}

WatchList::AddResult WatchList::Add(std::string_view code)
{
    if (!IsWatchCode(code))
        return AddResult::BadCode;
    // Tested before the size, so a code already in a full list reports AlreadyListed, not Full.
    if (Contains(code))
        return AddResult::AlreadyListed;
    if (m_entries.size() >= kMaxCodes)
        return AddResult::Full;
    m_entries.push_back(WatchEntry{std::string(code), {}});
    return AddResult::Added;
}

bool WatchList::Remove(std::string_view code)
{
    const int i = Find(code);
    if (i < 0)
        return false;
    m_entries.erase(m_entries.begin() + i);
    return true;
}

bool WatchList::Move(std::string_view code, int delta)
{
    const int i = Find(code);
    const int to = i + delta;
    // i needs its own test: an unknown code gives -1, and with delta +1 the target would be 0,
    // which is in range.
    if (i < 0 || (delta != -1 && delta != 1) || to < 0 || to >= static_cast<int>(m_entries.size()))
        return false;
    std::swap(m_entries[static_cast<size_t>(i)], m_entries[static_cast<size_t>(to)]);
    return true;
}

bool WatchList::SetAlerts(std::string_view code, const AlertConditions& alerts)
{
    const int i = Find(code);
    if (i < 0)
        return false;
    // Replaces all four limits, so an empty one clears the condition; MergeAlerts leaves it as it
    // was.
    m_entries[static_cast<size_t>(i)].alerts = alerts;
    return true;
}

bool WatchList::MergeAlerts(std::string_view code, const AlertConditions& alerts)
{
    // Add fails here for a malformed code or a full list, and then nothing has changed. After a
    // success the code is looked up again, since its position did not exist before.
    if (Find(code) < 0 && Add(code) != AddResult::Added)
        return false;
    WatchEntry& e = m_entries[static_cast<size_t>(Find(code))];
    for (size_t k = 0; k < kAlertKindCount; ++k) {
        if (alerts.limits[k])
            e.alerts.limits[k] = alerts.limits[k];
    }
    return true;
}

std::string WatchList::Serialize() const
{
    std::string text(kHeader);
    text.push_back('\n');
    for (const WatchEntry& e : m_entries) {
        text += e.code;
        // Conditions are written in kind order, for example "600000 price>=10.5 fall>=3"; a code
        // without alerts stands alone on its line.
        for (size_t k = 0; k < kAlertKindCount; ++k) {
            if (e.alerts.limits[k])
                text += ' ' + AlertConditionText(static_cast<AlertKind>(k), *e.alerts.limits[k]);
        }
        text.push_back('\n');
    }
    return text;
}

bool WatchList::Parse(std::string_view text, WatchList* out)
{
    *out = WatchList();
    // Filled apart from out, which was emptied first, so a failure at any line leaves no partial
    // list behind.
    WatchList list;
    if (NextLine(&text) != kHeader)
        return false;
    while (!text.empty()) {
        std::string_view line = NextLine(&text);
        const size_t blank = line.find(' ');
        const std::string_view code = line.substr(0, blank);
        // Add does the checks for the file too: a malformed, repeated or surplus code fails the
        // whole text, as does a line that starts with a blank, whose code is empty.
        if (list.Add(code) != AddResult::Added)
            return false;
        AlertConditions alerts;
        std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        // Two blanks in a row give an empty condition, which is refused; one blank at the end of
        // the line leaves an empty rest and passes.
        while (!rest.empty()) {
            const size_t next = rest.find(' ');
            if (!ParseAlertCondition(rest.substr(0, next), &alerts))
                return false;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        // Add appended this line's code, so the last entry is the one its conditions belong to.
        list.m_entries.back().alerts = alerts;
    }
    *out = std::move(list);
    return true;
}
