// FormatNumber against the same rule done literally with snprintf/atof on text, over the
// kinds of values the quote table formats. Prints the speed-up; the goal is at least 3x.

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/format_number_reference.h"
#include "market/format_number.h"
#include "ratio_reporter.h"

namespace {

// One report's worth of values: prices, changes and percentages with 2 decimals (widened
// from single precision as the table does, percentages in double), amounts with none.
const std::vector<std::pair<double, int>>& Values()
{
    // Built once, on the first call, from a fixed seed, so both benchmarks and the comparison in
    // main see the same values on every run.
    static const std::vector<std::pair<double, int>> values = [] {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> cents(100, 300000);
        std::uniform_int_distribution<int> move(-1000, 1000);
        std::uniform_real_distribution<float> amount(1e5f, 5e9f);
        std::vector<std::pair<double, int>> out;
        // Each round adds eight values, so 512 rounds give exactly 4096.
        while (out.size() < 4096) {
            const float prev = static_cast<float>(cents(rng)) / 100.0f;
            // A move of up to 10% either way: prev 10.00 with move 250 gives last 10.25, change
            // 0.25 and 2.5%.
            const float last = prev * (1.0f + static_cast<float>(move(rng)) / 10000.0f);
            const float change = last - prev;
            out.emplace_back(last, 2);
            out.emplace_back(prev, 2);
            out.emplace_back(change, 2);
            out.emplace_back(static_cast<double>(change) / prev * 100.0, 2);
            out.emplace_back(last - 0.01f, 2);
            out.emplace_back(last + 0.01f, 2);
            out.emplace_back(amount(rng), 0);
            // Three decimals cut to two, such as 12.345, put values close to the rounding border,
            // where a fast formatter is most likely to differ from the reference.
            out.emplace_back(static_cast<float>(cents(rng)) / 1000.0f, 2);
        }
        return out;
    }();
    return values;
}

void BM_SnprintfReference(benchmark::State& state)
{
    const auto& values = Values();
    for (auto _ : state)
        for (const auto& [v, d] : values)
            benchmark::DoNotOptimize(ReferenceFormatNumber(v, d));
    // One iteration formats the whole list, so the item count is iterations times 4096.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SnprintfReference);

void BM_FormatNumber(benchmark::State& state)
{
    const auto& values = Values();
    for (auto _ : state)
        for (const auto& [v, d] : values)
            benchmark::DoNotOptimize(FormatNumber(v, d));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatNumber);

} // namespace

int main(int argc, char** argv)
{
    size_t differ = 0;
    // Compares every text before anything is timed, which also builds the list outside the
    // measured loops.
    for (const auto& [v, d] : Values())
        differ += FormatNumber(v, d) != ReferenceFormatNumber(v, d);
    std::printf("identical text: %zu of %zu values%s\n", Values().size() - differ, Values().size(),
                differ == 0 ? "" : "  <-- MISMATCH");

    RatioReporter reporter;
    if (!RunBenchmarks(&argc, argv, reporter))
        return 1;

    // Times are per iteration: 0.4096 ms over 4096 values prints as 100 ns per value.
    const double ref = reporter.Seconds("BM_SnprintfReference");
    const double fast = reporter.Seconds("BM_FormatNumber");
    if (ref > 0 && fast > 0)
        std::printf("FormatNumber vs snprintf reference: %.1fx faster (%.1f ns vs %.1f ns per value; goal >= 3x)\n",
                    ref / fast, fast * 1e9 / Values().size(), ref * 1e9 / Values().size());
    // The exit status reflects the text comparison alone; missing the speed goal does not fail the
    // run.
    return differ == 0 ? 0 : 1;
}
