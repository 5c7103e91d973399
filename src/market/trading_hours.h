#pragma once

#include <cstdint>

// The A-share trading sessions: Monday to Friday, 09:30 to 11:30 and 13:00 to 15:00 Beijing
// time (UTC+8 all year). Exchange holidays are not known here. Times are milliseconds since the
// Unix epoch (UTC), so the machine's own time zone never enters.

// How long the session that `utcMs` falls in has been open (a session's first millisecond
// gives 0, its end belongs to it no longer); -1 outside the sessions.
int64_t TradingSessionElapsedMs(int64_t utcMs);

inline bool InTradingHours(int64_t utcMs)
{
    return TradingSessionElapsedMs(utcMs) >= 0;
}
