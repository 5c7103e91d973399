// The quote list's work per one-second tick when a full report changes all 5,500 rows: the
// drain, the change signals and the repaint of the rows in view (CPU time of the GUI thread,
// where the offscreen platform paints too), against two baselines from the same run: painting
// the same visible cells once, and the one-second tick itself. The goal is at most 5 % of one
// core.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include "core/hq_manager.h"
#include "market/code_record.h"
#include "market/code_table.h"
#include "market/quote_records.h"
#include "market/stock_type.h"
#include "platform/gbk.h"
#include "bench_shares.h"
#include "ratio_reporter.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stk_quote_panel.h"
#include "ui/ui_fonts.h"
#include "ui_bench_support.h"

namespace {

constexpr size_t kShares = 5500;

using bench::Share;

std::vector<Share> Shares()
{
    return bench::Shares(kShares);
}

struct Fixture {
    std::string dir;
    CHQManager hub; // never started: the benchmark fills the inbox itself
    std::unique_ptr<QWidget> window;
    CStkQuotePanel* panel = nullptr;
    std::unique_ptr<PaintCounter> paints;
    std::string reports[2]; // every row changes from one to the other
    size_t next = 0;        // the report the next drain gets, across runs
    bool ok = false;

    Fixture()
    {
        char tmpl[] = "/tmp/quorvex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        std::filesystem::create_directories(dir + "/Data");
        const std::vector<Share> shares = Shares();
        if (!bench::WriteCodeDatabase(dir + "/Data/cod.db", shares))
            return;
        qputenv("QUORVEX_PROGRAM_DIR", dir.c_str());

        window = std::make_unique<QWidget>();
        window->resize(1400, 900); // a maximised list on a common screen
        panel = new CStkQuotePanel({}, hub, window.get());
        panel->setGeometry(0, 0, 1400, 900);
        window->show();
        paints = std::make_unique<PaintCounter>(panel->Grid()->viewport());
        paints->WaitPast(0);
        if (panel->Table().RowCount() != static_cast<int32_t>(kShares))
            std::printf("warning: %d rows loaded\n", panel->Table().RowCount());

        std::mt19937 rng(7);
        std::uniform_int_distribution<int> cents(200, 20000);
        for (const Share& s : shares) {
            QuoteReportRecord r;
            r.SetMarket(s.market);
            r.SetCode(s.code);
            r.prevClose = static_cast<float>(cents(rng)) / 100.0f;
            for (int k = 0; k < 2; ++k) {
                r.last = r.prevClose * (k == 0 ? 1.013f : 0.987f);
                r.open = r.prevClose * 1.001f;
                r.high = r.last * 1.01f;
                r.low = r.last * 0.99f;
                r.bid = r.last - 0.01f;
                r.ask = r.last + 0.01f;
                r.volume = 1000000 + rng() % 100000000;
                r.amount = static_cast<float>(r.volume) * r.last;
                reports[k] += r.Encode();
            }
        }
        ok = true;
    }

    ~Fixture()
    {
        paints.reset();
        window.reset();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

// Made and dropped by main while the application exists: widgets cannot outlive it.
std::unique_ptr<Fixture> g_fixture;

Fixture& Data()
{
    return *g_fixture;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the events until the grid painted again; false when it did not within 2 s.
bool Repainted(Fixture& f, int before)
{
    return f.paints->WaitPast(before);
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
        f.panel->Inbox().Push(NODE_RPT, f.reports[f.next++ % 2]);
        int before = f.paints->Count();
        const double w0 = WallSeconds();
        double c0 = ThreadCpuSeconds();
        f.panel->DrainNow();
        if (!Repainted(f, before)) {
            state.SkipWithError("the grid did not repaint after the drain");
            return;
        }
        work.push_back(ThreadCpuSeconds() - c0);
        wall.push_back(WallSeconds() - w0);
        state.SetIterationTime(work.back());

        before = f.paints->Count();
        c0 = ThreadCpuSeconds();
        f.panel->Grid()->viewport()->update();
        if (!Repainted(f, before)) {
            state.SkipWithError("the grid did not repaint");
            return;
        }
        paint.push_back(ThreadCpuSeconds() - c0);
    }
    g.work = Median(work);
    g.paint = Median(paint);
    g.wall = Median(wall);
    const auto [first, last] = f.panel->Grid()->VisibleRows();
    g.visibleRows = last - first + 1;
    state.counters["paint_once_ms"] = g.paint * 1e3;
    state.counters["wall_ms"] = g.wall * 1e3;
    state.counters["visible_rows"] = g.visibleRows;
}
BENCHMARK(BM_DrainAndRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Baseline: the list's one-second tick on a real event loop.
void BM_OneSecondTick(benchmark::State& state)
{
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
BENCHMARK(BM_OneSecondTick)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    InstallChineseFontFallback(app);
    g_fixture = std::make_unique<Fixture>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);

    const double tick = reporter.Seconds("BM_OneSecondTick");
    if (g.work > 0 && g.paint > 0 && tick > 0)
        std::printf("\ndrain of a full report changing all %zu rows + repaint of the %d rows in view: %.2f ms CPU"
                    " (median) = %.2f %% of one core at one tick per %.0f ms (goal <= 5 %%); %.2f x painting the"
                    " same visible cells once (%.2f ms); wall clock %.2f ms\n",
                    kShares, g.visibleRows, g.work * 1e3, g.work / tick * 100.0, tick * 1e3, g.work / g.paint,
                    g.paint * 1e3, g.wall * 1e3);
    g_fixture.reset();
    return 0;
}
