#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The quote texts: a number written with six decimals as "%f" does, then rounded half away
// from zero on that decimal text to `decimals` places (0 gives an integer without a point).
// A carry keeps every digit (99.6 -> "100"), and a negative value that rounds to zero keeps
// its sign (-0.004 -> "-0.00"). Infinities and NaNs come out as "%f" writes them ("inf",
// "-inf", "nan", "-nan"); `decimals` below 0 or above 5 give the six-decimal text unchanged.
// The result never depends on the process locale.
std::string FormatNumber(double value, int decimals);

// The same text written somewhere inside `buf` (kFormatNumberMax bytes, no NUL added), for
// callers that compare before they store; the view points into `buf`.
constexpr size_t kFormatNumberMax = 328; // "-", 309 digits of DBL_MAX, ".", six decimals
std::string_view FormatNumberView(double value, int decimals, char* buf);
