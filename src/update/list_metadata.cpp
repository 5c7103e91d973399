/*
 * Turns text fields of an update list into checked values and works out how long a transfer may
 * take. Sizes, serials and the fields of a timestamp go through one bounded digit reader, so they
 * share its refusal of signs, blanks and overflow. Timestamps are checked for punctuation first,
 * then for digits, and last by Qt for a real calendar date and time. No state is kept between
 * calls.
 */
#include "update/list_metadata.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace {

// Decimal digits only (no sign, no blank, no leading "+"), at most `max`.
std::optional<uint64_t> Digits(std::string_view text, uint64_t max)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, so n can neither pass max nor wrap. With max 9999, n =
        // 999 and digit 9 passes (9990 / 10 = 999), while n = 1000 and digit 0 is refused.
        if (n > (max - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

int Field(std::string_view text, size_t at, size_t width)
{
    const auto n = Digits(text.substr(at, width), 9999);
    return n ? static_cast<int>(*n) : -1;
}

} // namespace

std::optional<int64_t> ParseSignedSize(std::string_view text)
{
    const auto n = Digits(text, uint64_t(1) << 50);
    if (!n)
        return std::nullopt;
    return static_cast<int64_t>(*n);
}

bool IsSha256Hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::optional<int64_t> ParseExpiresUtc(std::string_view text)
{
    // 2026-12-24T08:00:00Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const int year = Field(text, 0, 4), month = Field(text, 5, 2), day = Field(text, 8, 2);
    const int hour = Field(text, 11, 2), minute = Field(text, 14, 2), second = Field(text, 17, 2);
    // Every field digits only: a field that is not reads as -1, and QDate takes year -1 (1 BC).
    if (year < 1 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second), QTimeZone::utc()).toSecsSinceEpoch();
}

std::optional<uint64_t> ParseSerial(std::string_view text)
{
    return Digits(text, uint64_t(1) << 53);
}

int64_t TransferDeadlineMs(int64_t bytes, int32_t baseMs, int32_t bytesPerSecond)
{
    if (bytes < 0)
        bytes = 0;
    const int64_t rate = bytesPerSecond > 0 ? bytesPerSecond : 1;
    // Whole seconds and the remainder are scaled apart, so bytes * 1000 is never formed. 2500
    // bytes at 1000 per second with a base of 5000 give 5000 + 2000 + 500 = 7500.
    return static_cast<int64_t>(baseMs) + bytes / rate * 1000 + (bytes % rate) * 1000 / rate;
}
