#include "market/trading_hours.h"

namespace {

constexpr int64_t kMsPerMinute = 60 * 1000;
constexpr int64_t kMsPerDay = 24 * 60 * kMsPerMinute;
constexpr int64_t kBeijingOffsetMs = 8 * 60 * kMsPerMinute;

struct Session {
    int64_t begin, end;  // ms after Beijing midnight, end excluded
};
constexpr Session kSessions[] = {
    {(9 * 60 + 30) * kMsPerMinute, (11 * 60 + 30) * kMsPerMinute},
    {13 * 60 * kMsPerMinute, 15 * 60 * kMsPerMinute},
};

// Floor division, so that times before 1970 fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t TradingSessionElapsedMs(int64_t utcMs)
{
    const int64_t local = utcMs + kBeijingOffsetMs;
    const int64_t day = FloorDiv(local, kMsPerDay);
    const int64_t inDay = local - day * kMsPerDay;
    // 1970-01-01 was a Thursday: day 0 has weekday 4 (0 = Sunday).
    const int64_t weekday = ((day + 4) % 7 + 7) % 7;
    if (weekday == 0 || weekday == 6)
        return -1;
    for (const Session& s : kSessions)
        if (inDay >= s.begin && inDay < s.end)
            return inDay - s.begin;
    return -1;
}
