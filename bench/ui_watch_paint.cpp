// The 自选股 window's work per one-second tick against the all-A-share list's for the same
// changed rows: 1,000 watched codes, the first 1,000 of the list (so both grids show the same
// changed rows in view), each changed by a full report; the drain, the change signals and the
// repaint of the rows in view (CPU time of the GUI thread, where the offscreen platform paints
// too). The goal is a ratio of at most 1.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/hq_manager.h"
#include "market/quote_records.h"
#include "bench_shares.h"
#include "ratio_reporter.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stk_quote_panel.h"
#include "ui/quotes/watch_panel.h"
#include "ui/ui_fonts.h"
#include "ui_bench_support.h"
#include "watch/watch_quotes.h"

namespace {

constexpr size_t kShares = 5500;
constexpr size_t kWatched = 1000;

struct Fixture {
    std::string dir;
    CHQManager hub; // never started: the benchmark fills the inboxes itself
    std::unique_ptr<QWidget> listWindow, watchWindow;
    CStkQuotePanel* list = nullptr;
    std::unique_ptr<WatchQuotes> watch;
    CWatchPanel* watchPanel = nullptr;
    std::unique_ptr<PaintCounter> listPaints, watchPaints;
    std::string reports[2]; // every watched row changes from one to the other
    size_t nextList = 0, nextWatch = 0;
    bool ok = false;

    Fixture()
    {
        char tmpl[] = "/tmp/quorvex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        std::filesystem::create_directories(dir + "/Data");
        std::vector<bench::Share> shares = bench::Shares(kShares);
        if (!bench::WriteCodeDatabase(dir + "/Data/cod.db", shares))
            return;
        qputenv("QUORVEX_PROGRAM_DIR", dir.c_str());

        listWindow = std::make_unique<QWidget>();
        listWindow->resize(1400, 900);
        list = new CStkQuotePanel({}, hub, listWindow.get());
        list->setGeometry(0, 0, 1400, 900);
        listWindow->show();
        listPaints = std::make_unique<PaintCounter>(list->Grid()->viewport());
        listPaints->WaitPast(0);

        // The list's first rows, in its (code) order.
        WatchList codes;
        for (int32_t r = 0; r < list->Table().RowCount() && codes.Size() < kWatched; ++r)
            codes.Add(list->Table().Cell(r, COL_CODE));
        watch = std::make_unique<WatchQuotes>();
        watch->SetList(codes);
        watchWindow = std::make_unique<QWidget>();
        watchWindow->resize(1400, 900);
        watchPanel = new CWatchPanel(*watch, {}, watchWindow.get());
        watchPanel->setGeometry(0, 0, 1400, 900);
        watchWindow->show();
        watchPaints = std::make_unique<PaintCounter>(watchPanel->Grid()->viewport());
        watchPaints->WaitPast(0);

        std::mt19937 rng(7);
        std::uniform_int_distribution<int> cents(200, 20000);
        for (const WatchEntry& e : codes.Entries()) {
            QuoteReportRecord r;
            r.SetMarket(MarketOfListedCode(e.code) == 0 ? "SH" : "SZ");
            r.SetCode(e.code);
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
        ok = codes.Size() == kWatched && watch->Table().RowCount() == static_cast<int32_t>(kWatched);
    }

    ~Fixture()
    {
        listPaints.reset();
        watchPaints.reset();
        listWindow.reset();
        watchWindow.reset();
        watch.reset();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

std::unique_ptr<Fixture> g_fixture;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
        f.list->Inbox().Push(NODE_RPT, f.reports[f.nextList++ % 2]);
        int before = f.listPaints->Count();
        double c0 = ThreadCpuSeconds();
        f.list->DrainNow();
        if (!f.listPaints->WaitPast(before)) {
            state.SkipWithError("the quote list did not repaint");
            return;
        }
        listTimes.push_back(ThreadCpuSeconds() - c0);

        f.watch->Inbox().Push(NODE_RPT, f.reports[f.nextWatch++ % 2]);
        before = f.watchPaints->Count();
        c0 = ThreadCpuSeconds();
        std::vector<FiredAlert> fired;
        f.watch->Drain(0, [&f](std::span<const int32_t> rows) { f.watchPanel->OnRowsChanged(rows); }, fired);
        if (!f.watchPaints->WaitPast(before)) {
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
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    InstallChineseFontFallback(app);
    g_fixture = std::make_unique<Fixture>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    if (g.list > 0 && g.watch > 0)
        std::printf("\ndrain + repaint of the same %zu changed rows (medians, CPU): 自选股 %.2f ms, all-A-share list "
                    "%.2f ms: ratio %.2f (goal <= 1)\n",
                    kWatched, g.watch * 1e3, g.list * 1e3, g.watch / g.list);
    g_fixture.reset();
    return 0;
}
