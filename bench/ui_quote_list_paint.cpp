// The quote list's work per one-second tick when a full report changes all 5,500 rows: the
// drain, the change signals and the repaint of the rows in view (CPU time of the GUI thread,
// where the offscreen platform paints too), against two baselines from the same run: painting
// the same visible cells once, and the one-second tick itself. The goal is at most 5 % of one
// core.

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
#include "one_second_tick.h"
#include "quote_reports.h"
#include "ratio_reporter.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stk_quote_panel.h"
#include "ui_bench_support.h"

namespace {

constexpr size_t kShares = 5500;

using bench::Share;

std::vector<Share> Shares()
{
    return bench::Shares(kShares);
}

struct Fixture {
    TempDir dir;
    CHQManager hub; // never started: the benchmark fills the inbox itself
    ShownPanel<CStkQuotePanel> list;
    std::array<std::string, 2> reports; // every row changes from one to the other
    size_t next = 0;                    // the report the next drain gets, across runs
    bool ok = false;

    Fixture()
    {
        const std::vector<Share> shares = Shares();
        if (dir.path().empty() || !UseProgramFolder(dir.path(), shares))
            return;
        list.Show([this](QWidget* window) { return new CStkQuotePanel({}, hub, window); });
        if (list.panel->Table().RowCount() != static_cast<int32_t>(kShares))
            std::printf("warning: %d rows loaded\n", list.panel->Table().RowCount());

        reports = bench::AlternatingFullReports(shares);
        ok = true;
    }
};

// Made and dropped by main while the application exists: widgets cannot outlive it.
std::unique_ptr<Fixture> g_fixture;

Fixture& Data()
{
    return *g_fixture;
}

// Runs the events until the grid painted again; false when it did not within 2 s.
bool Repainted(Fixture& f, int before)
{
    return f.list.paints->WaitPast(before);
}

struct Figures {
    double work = 0, paint = 0, wall = 0; // medians, seconds
    int visibleRows = 0;
} g;

// One tick's work: a full report that changes every row is drained, the changed rows are
// signalled, and the grid repaints what is in view. Each iteration also paints the same
// visible cells once with nothing drained (the baseline), so both see the same machine load;
// the medians are compared.
void BM_DrainAndRepaint(benchmark::State& state)
{
    Fixture& f = Data();
    if (!f.ok) {
        state.SkipWithError("no quote list");
        return;
    }
    std::vector<double> work, paint, wall;
    for (auto _ : state) {
        f.list.panel->Inbox().Push(NODE_RPT, f.reports[f.next++ % 2]);
        int before = f.list.paints->Count();
        const double w0 = WallSeconds();
        double c0 = ThreadCpuSeconds();
        f.list.panel->DrainNow();
        if (!Repainted(f, before)) {
            state.SkipWithError("the grid did not repaint after the drain");
            return;
        }
        work.push_back(ThreadCpuSeconds() - c0);
        wall.push_back(WallSeconds() - w0);
        state.SetIterationTime(work.back());

        before = f.list.paints->Count();
        c0 = ThreadCpuSeconds();
        f.list.panel->Grid()->viewport()->update();
        if (!Repainted(f, before)) {
            state.SkipWithError("the grid did not repaint");
            return;
        }
        paint.push_back(ThreadCpuSeconds() - c0);
    }
    g.work = Median(work);
    g.paint = Median(paint);
    g.wall = Median(wall);
    const auto [first, last] = f.list.panel->Grid()->VisibleRows();
    g.visibleRows = last - first + 1;
    state.counters["paint_once_ms"] = g.paint * 1e3;
    state.counters["wall_ms"] = g.wall * 1e3;
    state.counters["visible_rows"] = g.visibleRows;
}
BENCHMARK(BM_DrainAndRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    BenchApplication app(argc, argv);
    g_fixture = std::make_unique<Fixture>();
    RegisterOneSecondTick(); // the baseline
    RatioReporter reporter;
    const bool ran = RunBenchmarks(&argc, argv, reporter);

    const double tick = reporter.Seconds("BM_OneSecondTick");
    if (g.work > 0 && g.paint > 0 && tick > 0)
        std::printf("\ndrain of a full report changing all %zu rows + repaint of the %d rows in view: %.2f ms CPU"
                    " (median) = %.2f %% of one core at one tick per %.0f ms (goal <= 5 %%); %.2f x painting the"
                    " same visible cells once (%.2f ms); wall clock %.2f ms\n",
                    kShares, g.visibleRows, g.work * 1e3, g.work / tick * 100.0, tick * 1e3, g.work / g.paint,
                    g.paint * 1e3, g.wall * 1e3);
    g_fixture.reset();
    return ran ? 0 : 1;
}
