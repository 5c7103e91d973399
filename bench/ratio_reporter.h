#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The console report, plus the real time per iteration (in seconds) of every benchmark that
// ran, so that main can print each goal as a ratio against its baseline from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration, or 0 when the benchmark did not run.
    double Seconds(const std::string& name) const
    {
        auto it = m_seconds.find(name);
        return it != m_seconds.end() ? it->second : 0.0;
    }

private:
    std::map<std::string, double> m_seconds;
};

// The benchmark flags taken from the command line, the benchmarks they select run with
// `reporter`, and the console flushed, so that the ratio lines main prints next stand below the
// table. False, with nothing run, when an argument is not a flag of the library's.
inline bool RunBenchmarks(int* argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    return true;
}
