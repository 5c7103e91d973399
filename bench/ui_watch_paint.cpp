// The 自选股 window's work per one-second tick against the all-A-share list's for the same
// changed rows: 1,000 watched codes, the first 1,000 of the list (so both grids show the same
// changed rows in view), each changed by a full report; the drain, the change signals and the
// repaint of the rows in view (CPU time of the GUI thread, where the offscreen platform paints
// too). The goal is a ratio of at most 1.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/test_paths.h"
#include "core/hq_manager.h"
#include "bench_shares.h"
#include "median.h"
#include "quote_reports.h"
#include "ratio_reporter.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stk_quote_panel.h"
#include "ui/quotes/watch_panel.h"
#include "ui_bench_support.h"
#include "watch/watch_quotes.h"

namespace {

constexpr size_t kShares = 5500;
constexpr size_t kWatched = 1000;

struct Fixture {
    TempDir dir;
    CHQManager hub; // never started: the benchmark fills the inboxes itself
    ShownPanel<CStkQuotePanel> list;
    std::unique_ptr<WatchQuotes> watch;
    ShownPanel<CWatchPanel> watchList; // destroyed before the quotes it shows
    std::array<std::string, 2> reports; // every watched row changes from one to the other
    size_t nextList = 0, nextWatch = 0;
    bool ok = false;

    Fixture()
    {
        if (dir.path().empty() || !UseProgramFolder(dir.path(), bench::Shares(kShares)))
            return;
        list.Show([this](QWidget* window) { return new CStkQuotePanel({}, hub, window); });

        // The list's first rows, in its (code) order.
        WatchList codes;
        for (int32_t r = 0; r < list.panel->Table().RowCount() && codes.Size() < kWatched; ++r)
            codes.Add(list.panel->Table().Cell(r, COL_CODE));
        watch = std::make_unique<WatchQuotes>();
        watch->SetList(codes);
        watchList.Show([this](QWidget* window) { return new CWatchPanel(*watch, {}, window); });

        std::vector<bench::Share> watched;
        for (const WatchEntry& e : codes.Entries())
            watched.push_back({e.code, MarketOfListedCode(e.code) == 0 ? "SH" : "SZ", {}});
        reports = bench::AlternatingFullReports(watched);
        ok = codes.Size() == kWatched && watch->Table().RowCount() == static_cast<int32_t>(kWatched);
    }
};

std::unique_ptr<Fixture> g_fixture;

struct Figures {
    double list = 0, watch = 0;
} g;

// Both grids take turns in each iteration, so both see the same machine load.
void BM_DrainAndRepaint(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    if (!f.ok) {
        state.SkipWithError("no lists");
        return;
    }
    std::vector<double> listTimes, watchTimes;
    for (auto _ : state) {
        f.list.panel->Inbox().Push(NODE_RPT, f.reports[f.nextList++ % 2]);
        int before = f.list.paints->Count();
        double c0 = ThreadCpuSeconds();
        f.list.panel->DrainNow();
        if (!f.list.paints->WaitPast(before)) {
            state.SkipWithError("the quote list did not repaint");
            return;
        }
        listTimes.push_back(ThreadCpuSeconds() - c0);

        f.watch->Inbox().Push(NODE_RPT, f.reports[f.nextWatch++ % 2]);
        before = f.watchList.paints->Count();
        c0 = ThreadCpuSeconds();
        std::vector<FiredAlert> fired;
        f.watch->Drain(0, [&f](std::span<const int32_t> rows) { f.watchList.panel->OnRowsChanged(rows); }, fired);
        if (!f.watchList.paints->WaitPast(before)) {
            state.SkipWithError("the 自选股 did not repaint");
            return;
        }
        watchTimes.push_back(ThreadCpuSeconds() - c0);
        state.SetIterationTime(watchTimes.back());
    }
    g.list = Median(listTimes);
    g.watch = Median(watchTimes);
    state.counters["list_ms"] = g.list * 1e3;
    state.counters["watch_ms"] = g.watch * 1e3;
}
BENCHMARK(BM_DrainAndRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    BenchApplication app(argc, argv);
    g_fixture = std::make_unique<Fixture>();
    RatioReporter reporter;
    const bool ran = RunBenchmarks(&argc, argv, reporter);
    if (g.list > 0 && g.watch > 0)
        std::printf("\ndrain + repaint of the same %zu changed rows (medians, CPU): 自选股 %.2f ms, all-A-share list "
                    "%.2f ms: ratio %.2f (goal <= 1)\n",
                    kWatched, g.watch * 1e3, g.list * 1e3, g.watch / g.list);
    g_fixture.reset();
    return ran ? 0 : 1;
}
