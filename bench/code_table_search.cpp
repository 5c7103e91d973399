// Lookup in the code table: the in-memory search against the nine LIKE queries it replaces,
// on the same 12,000-entry database file (both markets: the listed shares plus generated
// funds, bonds and indices).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "../tests/support/code_table_data.h"
#include "../tests/support/code_table_reference.h"
#include "market/code_table.h"
#include "platform/gbk.h"

namespace {

constexpr size_t kEntries = 12000;

// What a user types while looking a stock up, keystroke by keystroke.
const std::vector<std::string> kTyped = {
    "6", "60", "600", "6000", "60003", "600036", "0", "00", "000", "0008", "3007", "300750",
    "z", "zg", "zgp", "zgpa", "ZGPA", "PA", "ST", "etf", "中", "中国", "银行", "平安银行",
    "招商", "国债", "转债", "51", "1599", "x_y%",
};

struct Fixture {
    std::string dir;
    std::string path;
    CCodeTable table;
    sqlite3* db = nullptr;
    std::vector<std::string> typed;  // GBK
    bool ok = false;
    std::string error;

    Fixture()
    {
        const std::string csv = SharesCsvPath();
        if (csv.empty()) {
            error = "a_shares.csv not found (set QUORVEX_SHARED_DATA)";
            return;
        }
        std::vector<SecurityRow> rows = SharesToppedUp(csv, kEntries);
        char tmpl[] = "/tmp/quorvex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "no temporary folder";
            return;
        }
        dir = tmpl;
        path = dir + "/cod.db";
        if (!FillCodeTable(table, path, rows)) {
            error = "cannot fill the table";
            return;
        }
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select count(*) from CodeTable;", -1, &st, nullptr);
        sqlite3_step(st);
        std::printf("code table: %d entries (records whose names give no initials are not "
                    "stored)\n", sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        for (const auto& t : kTyped)
            typed.push_back(Utf8ToGbk(t));
        ok = true;
    }

    ~Fixture()
    {
        sqlite3_close_v2(db);
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    // Both ways must give the same rows in the same order.
    bool Identical(const std::string& t, size_t* matches)
    {
        std::vector<CodeMatch> a, b;
        const int n = table.Search(t, a);
        const int m = ReferenceLikeSearch(db, t, b);
        *matches = a.size();
        return n == m && a == b;
    }
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

// Thread CPU time in microseconds: on a busy machine it counts this work alone.
double CpuMicros()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double memory = 0, like = 0;
    size_t matches = 0;
};
std::map<int, Figures> g_figures;

// One typed text: the in-memory search and the LIKE queries alternate, so both see the same
// load; the medians are compared.
void BM_Search(benchmark::State& state)
{
    Fixture& f = Data();
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int index = static_cast<int>(state.range(0));
    const std::string& t = f.typed[static_cast<size_t>(index)];
    size_t matches = 0;
    if (!f.Identical(t, &matches)) {
        state.SkipWithError("results differ from the LIKE queries");
        return;
    }
    std::vector<double> memory, like;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            std::vector<CodeMatch> out;
            const double t0 = CpuMicros();
            benchmark::DoNotOptimize(f.table.Search(t, out));
            memory.push_back(CpuMicros() - t0);
        }
        std::vector<CodeMatch> out;
        const double t0 = CpuMicros();
        benchmark::DoNotOptimize(ReferenceLikeSearch(f.db, t, out));
        like.push_back(CpuMicros() - t0);
    }
    Figures& fig = g_figures[index];
    fig.memory = Median(memory);
    fig.like = Median(like);
    fig.matches = matches;
    state.counters["memory_us"] = fig.memory;
    state.counters["like_us"] = fig.like;
    state.counters["ratio"] = fig.memory > 0 ? fig.like / fig.memory : 0;
    state.counters["matches"] = static_cast<double>(matches);
    state.SetLabel(kTyped[static_cast<size_t>(index)]);
}

BENCHMARK(BM_Search)->DenseRange(0, static_cast<int>(kTyped.size()) - 1)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double sumMem = 0, sumLike = 0, worstMem = 0, worstRatio = 1e300;
    std::printf("\n%-10s %8s %12s %12s %8s  (CPU time, medians)\n", "typed", "matches",
                "memory us", "LIKE us", "ratio");
    for (const auto& [index, fig] : g_figures) {
        if (fig.memory <= 0)
            continue;
        std::printf("%-10s %8zu %12.1f %12.1f %8.1f\n", kTyped[static_cast<size_t>(index)].c_str(),
                    fig.matches, fig.memory, fig.like, fig.like / fig.memory);
        sumMem += fig.memory;
        sumLike += fig.like;
        worstMem = std::max(worstMem, fig.memory);
        worstRatio = std::min(worstRatio, fig.like / fig.memory);
    }
    if (sumMem > 0) {
        std::printf("in-memory search: mean %.1f us, slowest %.1f us per search (goal <= 1000 us)\n",
                    sumMem / static_cast<double>(g_figures.size()), worstMem);
        std::printf("ratio LIKE queries / in-memory: overall %.1f, lowest %.1f (goal >= 20)\n",
                    sumLike / sumMem, worstRatio);
    }
    benchmark::Shutdown();
    return 0;
}
