#include "login/reconnect_schedule.h"

#include <algorithm>
#include <cmath>

int ReconnectDelayMs(const ReconnectSchedule& s, int attempt, double draw)
{
    if (attempt <= 1)
        return 0;
    const int cap = std::max(s.capMs, 0);
    const int base = std::clamp(s.baseMs, 0, cap);
    // base * 2^(attempt - 2), stopping at the cap before it can overflow.
    int64_t wait = base;
    for (int i = 2; i < attempt && wait < cap; ++i)
        wait *= 2;
    wait = std::min<int64_t>(wait, cap);
    const double part = std::clamp(s.jitter, 0.0, 1.0) * std::clamp(draw, 0.0, 1.0);
    return static_cast<int>(wait - std::llround(static_cast<double>(wait) * part));
}

int ReconnectStartStep(const ReconnectSchedule& s, int previousStep, int64_t loginHeldMs)
{
    if (loginHeldMs >= s.capMs)
        return 0;
    // Counted past the limit the wait stays at the cap; the step need not grow without end.
    return std::clamp(previousStep, 0, s.maxAttempts);
}
