#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// The number-formatting rule done literally on text with the C library, as the oracle for
// FormatNumber (tests) and its baseline (benchmark). Needs the "C" numeric locale.
inline std::string ReferenceFormatNumber(double x, int decimals)
{
    char buf[512];
    // 1. six decimals, "%f"
    std::snprintf(buf, sizeof buf, "%f", x);
    std::string text = buf;
    std::string::size_type point = text.find('.');
    // 2. fewer than decimals + 1 digits after the point: unchanged (no point at all for
    //    inf and nan; negative decimals are taken as nothing to round)
    if (decimals < 0 || point == std::string::npos
        || text.size() - point - 1 < static_cast<std::string::size_type>(decimals) + 1)
        return text;
    // 3. the digit after the kept ones; from 5 up, add one unit away from zero to the text cut
    //    after decimals + 1 places and write it with six decimals again
    const char d = text[point + decimals + 1];
    if (d >= '5') {
        const std::string cut = text.substr(0, point + decimals + 2);
        const double t = std::atof(cut.c_str());
        const double step = std::pow(10.0, -decimals);
        std::snprintf(buf, sizeof buf, "%f", t >= 0.00001 ? t + step : t - step);
        text = buf;
        point = text.find('.');
    }
    // 4. cut after the kept decimals (before the point for none), at this text's own point;
    // 5. the sign stays, so a negative value rounding to zero gives "-0.00"
    return decimals == 0 ? text.substr(0, point) : text.substr(0, point + decimals + 1);
}
