#pragma once

#include <cstdint>

// When the session control tries to get a lost link back: the first attempt at once, then
// after about 1, 2, 4, 8 ... seconds, never more than the cap apart, and each wait shortened
// by a random part so that the subscribers of a restarted service do not all come back in
// the same second.
struct ReconnectSchedule {
    int baseMs = 1000;  // the wait before the second attempt, before jitter
    int capMs = 60000;  // the longest wait between two attempts
    int maxAttempts = 10;
    // Each wait is shortened by up to this part of it. Never lengthened, so the cap holds, and
    // small enough that ten attempts still span more than three minutes.
    double jitter = 0.2;
};

// The wait before reconnection attempt `attempt` (1 is the first after the loss), counted
// from the attempt before it, or from the loss for the first. `draw` in [0, 1) picks the
// jitter: 0 gives the full wait, values near 1 the shortest.
int ReconnectDelayMs(const ReconnectSchedule& schedule, int attempt, double draw);

// The back-off step a new reconnection starts from, given the step the last one reached and
// how long the login between them held: a login that held for less than the cap counts as
// part of the same outage, so a service that takes logins and drops them at once is not
// hammered with attempts at once; one that held longer starts afresh (the next attempt at
// once).
int ReconnectStartStep(const ReconnectSchedule& schedule, int previousStep, int64_t loginHeldMs);
