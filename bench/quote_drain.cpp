// One drain of the quote list's inbox holding a full report for 5,500 A shares and 60
// incremental blocks, against its baseline: the one-second tick that runs the drain. The
// goal is a drain under 1 % of the tick.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "../tests/support/test_paths.h"
#include "core/data_handle.h"
#include "market/quote_records.h"
#include "market/quote_table.h"
#include "market/stock_type.h"
#include "platform/sqlite_db.h"
#include "bench_shares.h"
#include "cpu_clock.h"
#include "one_second_tick.h"
#include "quote_reports.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kShares = 5500;
constexpr int kIncrementalBlocks = 60;

using bench::Share;

std::vector<Share> Shares()
{
    return bench::Shares(kShares);
}

struct Fixture {
    std::vector<Share> shares = Shares();
    QuoteTable loaded;
    std::string fullReport;
    std::vector<std::string> updates;

    Fixture()
    {
        const TempDir dir; // the database lasts only while the fixture is made
        if (dir.path().empty())
            std::abort();
        const std::string path = dir.File("cod.db");
        {
            SqliteDb db;
            db.Open(path);
            db.Exec("create table CodeTable(StkLable char(6), StkName char(20), Market int, Type int, StkPY char(10));");
            SqliteTransaction tx(db);
            SqliteStmt ins(db, "insert into CodeTable values(?,?,?,?,'X');");
            for (const Share& s : shares) {
                ins.Reset();
                ins.Bind(1, s.code);
                ins.Bind(2, s.name);
                ins.Bind(3, int64_t{MarketNumber(s.market)});
                ins.Bind(4, int64_t{static_cast<int32_t>(TYPE_A_SHARE)});
                ins.Run();
            }
            tx.Commit();
        }
        loaded.Load(path);
        if (loaded.RowCount() != static_cast<int32_t>(kShares))
            std::printf("warning: %d rows loaded\n", loaded.RowCount());

        bench::QuoteReports reports = bench::MakeQuoteReports(shares, kIncrementalBlocks);
        fullReport = std::move(reports.fullReport);
        updates = std::move(reports.updates);
    }
};

double g_drainWallSeconds = 0; // per drain, from the last run of the drain benchmark

Fixture& Data()
{
    static Fixture f;
    return f;
}

// The worst case: the first drain after loading, when every cell of every row changes. The
// time is the drain's own CPU time, which other programs on a busy machine do not inflate;
// the wall-clock time is shown beside it.
void BM_DrainFullReportAnd60Blocks(benchmark::State& state)
{
    Fixture& f = Data();
    size_t changed = 0;
    double wall = 0;
    for (auto _ : state) {
        QuoteTable table = f.loaded;
        CDataHandle inbox;
        inbox.Push(NODE_RPT, f.fullReport);
        for (const std::string& u : f.updates)
            inbox.Push(NODE_SRPT, u);
        changed = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        table.Drain(inbox, [&](std::span<const int32_t> rows) { changed += rows.size(); });
        const double cpu = ThreadCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(cpu);
    }
    g_drainWallSeconds = wall / static_cast<double>(state.iterations());
    state.counters["wall_ms"] = g_drainWallSeconds * 1e3;
    state.counters["rows_repainted"] = static_cast<double>(changed);
    size_t records = 0;
    for (const std::string& u : f.updates)
        records += u.size() / kQuoteUpdateSize;
    state.counters["update_records"] = static_cast<double>(records);
}
BENCHMARK(BM_DrainFullReportAnd60Blocks)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Data();
    RegisterOneSecondTick(); // the baseline
    RatioReporter reporter;
    if (!RunBenchmarks(&argc, argv, reporter))
        return 1;

    const double drain = reporter.Seconds("BM_DrainFullReportAnd60Blocks");
    const double tick = reporter.Seconds("BM_OneSecondTick");
    if (drain > 0 && tick > 0)
        std::printf("\ndrain of a full report (%zu A shares) + %d incremental blocks: %.2f ms CPU = %.3f %% of the "
                    "%.0f ms tick (goal < 1 %%); wall clock %.2f ms = %.3f %% (includes waiting for a busy CPU)\n",
                    kShares, kIncrementalBlocks, drain * 1e3, drain / tick * 100.0, tick * 1e3,
                    g_drainWallSeconds * 1e3, g_drainWallSeconds / tick * 100.0);
    return 0;
}
