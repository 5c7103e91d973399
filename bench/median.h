#pragma once

#include <algorithm>
#include <vector>

// The median of a benchmark's timings (the upper middle of an even count), 0 when there are
// none: a slow outlier on a busy machine does not move it.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
