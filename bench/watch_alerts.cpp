// The 自选股's price alerts: evaluating the alerts of 1,000 watched codes (all four conditions
// each) over a full report and 60 incremental blocks, against the drain itself (the
// all-A-share list's drain of the same reports) and the one-second tick that runs it. The goal
// is at most 0.1 % of the tick. The 自选股's whole drain (its table of 1,000 rows plus the
// alerts) is shown beside the all-A-share drain.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "core/data_handle.h"
#include "market/quote_records.h"
#include "market/quote_table.h"
#include "platform/gbk.h"
#include "bench_shares.h"
#include "cpu_clock.h"
#include "one_second_tick.h"
#include "quote_reports.h"
#include "ratio_reporter.h"
#include "watch/alert_evaluator.h"
#include "watch/watch_quotes.h"

namespace {

constexpr size_t kShares = 5500;
constexpr size_t kWatched = 1000;
constexpr int kIncrementalBlocks = 60;

struct Fixture {
    std::vector<bench::Share> shares = bench::Shares(kShares);
    bench::QuoteReports reports = bench::MakeQuoteReports(shares, kIncrementalBlocks);
    std::unordered_map<std::string, std::string> names; // GBK
    QuoteTable all;   // the all-A-share list's table, as loaded
    WatchList list;   // every fifth or sixth share, with all four alerts

    Fixture()
    {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const bench::Share& s : shares) {
            names.emplace(s.code, Utf8ToGbk(s.name));
            rows.emplace_back(s.code, names[s.code]);
        }
        all.Arrange(rows);
        for (size_t i = 0; i < kWatched; ++i) {
            const std::string& code = shares[i * shares.size() / kWatched].code;
            list.Add(code);
            AlertConditions a;
            a[AlertKind::PriceAtLeast] = 50;
            a[AlertKind::PriceAtMost] = 20;
            a[AlertKind::RiseAtLeast] = 3;
            a[AlertKind::FallAtLeast] = 3;
            list.SetAlerts(code, a);
        }
    }

    void Fill(CDataHandle& inbox) const
    {
        inbox.Push(NODE_RPT, reports.fullReport);
        for (const std::string& u : reports.updates)
            inbox.Push(NODE_SRPT, u);
    }
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

// The drain itself: the all-A-share list's table takes the full report and the 60 blocks.
void BM_AllShareDrain(benchmark::State& state)
{
    Fixture& f = Data();
    for (auto _ : state) {
        QuoteTable table = f.all;
        CDataHandle inbox;
        f.Fill(inbox);
        const double c0 = ThreadCpuSeconds();
        table.Drain(inbox, [](std::span<const int32_t>) {});
        state.SetIterationTime(ThreadCpuSeconds() - c0);
    }
}
BENCHMARK(BM_AllShareDrain)->UseManualTime()->Unit(benchmark::kMillisecond);

// The alerts alone: the same evaluations, in the same order and on the same cells as the
// 自选股's drain makes them (one per row each block changed), gathered untimed first so that
// the clock is read once around them all.
void BM_AlertEvaluation(benchmark::State& state)
{
    Fixture& f = Data();
    using Input = std::tuple<std::string, std::string, std::string, std::string>;
    std::vector<Input> inputs;
    {
        WatchQuotes watch([&f] { return f.names; });
        watch.SetList(f.list);
        CDataHandle& inbox = watch.Inbox();
        f.Fill(inbox);
        const QuoteTable& t = watch.Table();
        watch.MutableTable().Drain(inbox, [&](std::span<const int32_t> rows) {
            for (int32_t r : rows)
                inputs.emplace_back(t.Cell(r, COL_CODE), t.Cell(r, COL_NAME), t.Cell(r, COL_LAST),
                                    t.Cell(r, COL_CHANGE_PCT));
        });
    }
    size_t fired = 0;
    for (auto _ : state) {
        AlertEvaluator evaluator;
        evaluator.SetAlerts(f.list);
        std::vector<FiredAlert> out;
        out.reserve(4096);
        int64_t ms = 0;
        const double c0 = ThreadCpuSeconds();
        for (const auto& [code, name, last, pct] : inputs)
            evaluator.Evaluate(code, name, last, pct, ms += 16, out);
        state.SetIterationTime(ThreadCpuSeconds() - c0);
        fired = out.size();
    }
    state.counters["evaluations"] = static_cast<double>(inputs.size());
    state.counters["fired"] = static_cast<double>(fired);
}
BENCHMARK(BM_AlertEvaluation)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The 自选股's whole drain: its 1,000-row table takes the same reports, alerts included.
void BM_WatchDrain(benchmark::State& state)
{
    Fixture& f = Data();
    for (auto _ : state) {
        WatchQuotes watch([&f] { return f.names; });
        watch.SetList(f.list);
        f.Fill(watch.Inbox());
        std::vector<FiredAlert> fired;
        const double c0 = ThreadCpuSeconds();
        watch.Drain(0, {}, fired);
        state.SetIterationTime(ThreadCpuSeconds() - c0);
    }
}
BENCHMARK(BM_WatchDrain)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Data();
    RegisterOneSecondTick(); // the baseline
    RatioReporter reporter;
    if (!RunBenchmarks(&argc, argv, reporter))
        return 1;

    const double drain = reporter.Seconds("BM_AllShareDrain");
    const double alerts = reporter.Seconds("BM_AlertEvaluation");
    const double watch = reporter.Seconds("BM_WatchDrain");
    const double tick = reporter.Seconds("BM_OneSecondTick");
    if (drain > 0 && alerts > 0 && watch > 0 && tick > 0)
        std::printf("\nalerts of %zu codes (4 each) over a full report + %d incremental blocks: %.1f us CPU = %.4f %% "
                    "of the %.0f ms tick (goal <= 0.1 %%) = %.2f %% of the all-A-share drain (%.2f ms); the "
                    "自选股's whole drain %.2f ms = %.2f x the all-A-share drain\n",
                    kWatched, kIncrementalBlocks, alerts * 1e6, alerts / tick * 100.0, tick * 1e3,
                    alerts / drain * 100.0, drain * 1e3, watch * 1e3, watch / drain);
    return 0;
}
