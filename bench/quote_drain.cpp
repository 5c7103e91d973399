// One drain of the quote list's inbox holding a full report for 5,500 A shares and 60
// incremental blocks, against its baseline: the one-second tick that runs the drain. The
// goal is a drain under 1 % of the tick.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "core/data_handle.h"
#include "market/quote_records.h"
#include "market/quote_table.h"
#include "market/stock_type.h"
#include "platform/sqlite_db.h"
#include "bench_shares.h"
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
        const std::string dir = (std::filesystem::temp_directory_path() / "quorvex-bench-XXXXXX").string();
        std::string tmpl = dir;
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        const std::string path = tmpl + "/cod.db";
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
        std::filesystem::remove_all(tmpl);
        if (loaded.RowCount() != static_cast<int32_t>(kShares))
            std::printf("warning: %d rows loaded\n", loaded.RowCount());

        std::mt19937 rng(1);
        std::uniform_int_distribution<int> cents(200, 20000);
        std::uniform_int_distribution<int> move(-1000, 1000);
        for (const Share& s : shares) {
            QuoteReportRecord r;
            r.SetMarket(s.market);
            r.SetCode(s.code);
            r.prevClose = static_cast<float>(cents(rng)) / 100.0f;
            r.last = r.prevClose * (1.0f + static_cast<float>(move(rng)) / 10000.0f);
            r.open = r.prevClose * 1.001f;
            r.high = r.last * 1.01f;
            r.low = r.last * 0.99f;
            r.bid = r.last - 0.01f;
            r.ask = r.last + 0.01f;
            r.volume = 1000000 + rng() % 100000000;
            r.amount = static_cast<float>(r.volume) * r.last;
            fullReport += r.Encode();
        }
        // Incremental blocks as the link expands them: some hundreds of stocks of one market
        // each, with the fields a tick changes.
        auto item = [](std::string& body, char tag, auto value) {
            body += tag;
            body.append(reinterpret_cast<const char*>(&value), 4);
        };
        for (int b = 0; b < kIncrementalBlocks; ++b) {
            const char* market = b % 2 == 0 ? "SH" : "SZ";
            std::string body;
            for (int i = 0; i < 300; ++i) {
                const Share& s = shares[rng() % shares.size()];
                if (s.market != market)
                    continue;
                item(body, 'C', static_cast<int32_t>(std::stoi(s.code)));
                item(body, 'N', static_cast<float>(cents(rng)) / 100.0f);
                item(body, 'V', static_cast<uint32_t>(1000000 + rng() % 200000000));
                item(body, 'A', static_cast<float>(rng() % 1000000000));
                item(body, 'B', static_cast<float>(cents(rng)) / 100.0f);
                item(body, 'S', static_cast<float>(cents(rng)) / 100.0f);
                if (i % 4 == 0)
                    item(body, 'H', static_cast<float>(cents(rng)) / 100.0f);
            }
            updates.push_back(ExpandIncrementalReport(b % 2 == 0 ? "Root\\SH\\HQ\\smallupdatepart.SRPT"
                                                                 : "Root\\SZ\\HQ\\smallupdatepart.SRPT",
                                                      body));
        }
    }
};

double g_drainWallSeconds = 0; // per drain, from the last run of the drain benchmark

Fixture& Data()
{
    static Fixture f;
    return f;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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

// The baseline: the quote list's one-second timer tick, on a real event loop.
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
    QCoreApplication app(argc, argv);
    Data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);

    const double drain = reporter.Seconds("BM_DrainFullReportAnd60Blocks");
    const double tick = reporter.Seconds("BM_OneSecondTick");
    if (drain > 0 && tick > 0)
        std::printf("\ndrain of a full report (%zu A shares) + %d incremental blocks: %.2f ms CPU = %.3f %% of the "
                    "%.0f ms tick (goal < 1 %%); wall clock %.2f ms = %.3f %% (includes waiting for a busy CPU)\n",
                    kShares, kIncrementalBlocks, drain * 1e3, drain / tick * 100.0, tick * 1e3,
                    g_drainWallSeconds * 1e3, g_drainWallSeconds / tick * 100.0);
    return 0;
}
