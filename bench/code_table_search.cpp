// Lookup in the code table, on the same 12,000-entry database file (both markets: the listed
// shares plus generated funds, bonds and indices): the in-memory search against the lookup as
// it was before the names' other readings were searched (the baseline of this run), and
// against the nine LIKE queries that both stand in for. Every one-character input is measured,
// since the worst of them (the most matches) sets the goal.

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
#include "../tests/support/test_paths.h"
#include "code_table_before.h"
#include "median.h"
#include "market/code_table.h"
#include "platform/allocator_tuning.h"
#include "platform/gbk.h"

namespace {

constexpr size_t kEntries = 12000;

// What a user types while looking a stock up, keystroke by keystroke, then every other
// one-character input.
std::vector<std::string> TypedTexts()
{
    std::vector<std::string> typed = {
        "6", "60", "600", "6000", "60003", "600036", "0", "00", "000", "0008", "3007", "300750",
        "z", "zg", "zgp", "zgpa", "ZGPA", "PA", "ST", "etf", "中", "中国", "银行", "平安银行",
        "招商", "国债", "转债", "51", "1599", "x_y%", "cqyh", "yax", "deej",
    };
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz_%"))
        if (std::find(typed.begin(), typed.end(), std::string(1, c)) == typed.end())
            typed.push_back(std::string(1, c));
    return typed;
}
const std::vector<std::string> kTyped = TypedTexts();

struct Fixture {
    TempDir dir;
    std::string path;
    CCodeTable table;
    sqlite3* db = nullptr;
    std::vector<std::string> typed;  // GBK
    before::CodeTableCopy previous;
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
        if (dir.path().empty()) {
            error = "no temporary folder";
            return;
        }
        path = dir.File("cod.db");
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
        if (!previous.Load(db) || !ReferenceAlternatives(db)) {
            error = "cannot read the table back";
            return;
        }
        for (const auto& t : kTyped)
            typed.push_back(Utf8ToGbk(t));
        ok = true;
    }

    ~Fixture()
    {
        sqlite3_close_v2(db);
    }

    // Each lookup must give the rows of its LIKE queries in the same order.
    bool Identical(const std::string& t, size_t* matches, size_t* matchesBefore)
    {
        std::vector<CodeMatch> a, b, c, d;
        const int n = table.Search(t, a);
        const int m = ReferenceLikeSearch(db, t, b, true);
        const int k = previous.Search(t, c);
        const int l = ReferenceLikeSearch(db, t, d);
        *matches = a.size();
        *matchesBefore = c.size();
        return n == m && a == b && k == l && c == d;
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

struct Figures {
    double memory = 0, before = 0, like = 0;
    size_t matches = 0, matchesBefore = 0;
};
// Per typed text, the figures of each repetition (--benchmark_repetitions).
std::map<int, std::vector<Figures>> g_runs;

// The median of each figure over the repetitions.
Figures MedianOf(const std::vector<Figures>& runs)
{
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const Figures& f : runs)
            v.push_back(static_cast<double>(f.*field));
        return Median(v);
    };
    Figures m;
    m.memory = median(&Figures::memory);
    m.before = median(&Figures::before);
    m.like = median(&Figures::like);
    m.matches = runs.empty() ? 0 : runs.front().matches;
    m.matchesBefore = runs.empty() ? 0 : runs.front().matchesBefore;
    return m;
}

// One typed text: the in-memory search, the lookup before and the LIKE queries alternate, so
// all see the same load; the medians are compared.
void BM_Search(benchmark::State& state)
{
    Fixture& f = Data();
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int index = static_cast<int>(state.range(0));
    const std::string& t = f.typed[static_cast<size_t>(index)];
    size_t matches = 0, matchesBefore = 0;
    if (!f.Identical(t, &matches, &matchesBefore)) {
        state.SkipWithError("results differ from the LIKE queries");
        return;
    }
    std::vector<double> memory, previous, like;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            {
                std::vector<CodeMatch> out;
                const double t0 = CpuMicros();
                benchmark::DoNotOptimize(f.table.Search(t, out));
                memory.push_back(CpuMicros() - t0);
            }
            std::vector<CodeMatch> out;
            const double t0 = CpuMicros();
            benchmark::DoNotOptimize(f.previous.Search(t, out));
            previous.push_back(CpuMicros() - t0);
        }
        std::vector<CodeMatch> out;
        const double t0 = CpuMicros();
        benchmark::DoNotOptimize(ReferenceLikeSearch(f.db, t, out));
        like.push_back(CpuMicros() - t0);
    }
    Figures fig;
    fig.memory = Median(memory);
    fig.before = Median(previous);
    fig.like = Median(like);
    fig.matches = matches;
    fig.matchesBefore = matchesBefore;
    g_runs[index].push_back(fig);
    state.counters["memory_us"] = fig.memory;
    state.counters["before_us"] = fig.before;
    state.counters["like_us"] = fig.like;
    state.counters["to_before"] = fig.before > 0 ? fig.memory / fig.before : 0;
    state.counters["like_ratio"] = fig.memory > 0 ? fig.like / fig.memory : 0;
    state.counters["matches"] = static_cast<double>(matches);
    state.SetLabel(kTyped[static_cast<size_t>(index)]);
}

BENCHMARK(BM_Search)->DenseRange(0, static_cast<int>(kTyped.size()) - 1)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    KeepHeapForQuoteBlocks(); // as the client does at start-up
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double sumMem = 0, sumBefore = 0, sumLike = 0, worstRatio = 1e300, worstToBefore = 0;
    double worstOne = 0, worstOneBefore = 0;
    std::string worstOneTyped, worstToBeforeTyped, wildcards;
    std::printf("\n%-10s %8s %8s %10s %10s %8s %10s %8s  (CPU time, medians over iterations and repetitions)\n", "typed", "matches",
                "before", "memory us", "before us", "ratio", "LIKE us", "LIKE/mem");
    for (const auto& [index, runs] : g_runs) {
        const Figures fig = MedianOf(runs);
        if (fig.memory <= 0)
            continue;
        const std::string& typed = kTyped[static_cast<size_t>(index)];
        const double toBefore = fig.before > 0 ? fig.memory / fig.before : 0;
        std::printf("%-10s %8zu %8zu %10.1f %10.1f %8.2f %10.1f %8.1f\n", typed.c_str(), fig.matches,
                    fig.matchesBefore, fig.memory, fig.before, toBefore, fig.like, fig.like / fig.memory);
        sumMem += fig.memory;
        sumBefore += fig.before;
        sumLike += fig.like;
        worstRatio = std::min(worstRatio, fig.like / fig.memory);
        if (toBefore > worstToBefore) {
            worstToBefore = toBefore;
            worstToBeforeTyped = typed;
        }
        // One character: one byte, as every single-character input here is ASCII. The two
        // wildcards alone list every entry at every position; they are reported apart.
        if (typed.size() == 1 && typed != "_" && typed != "%" && fig.memory > worstOne) {
            worstOne = fig.memory;
            worstOneBefore = fig.before;
            worstOneTyped = typed;
        }
        if (typed == "_" || typed == "%")
            wildcards += "\"" + typed + "\" " + std::to_string(static_cast<int>(fig.memory + 0.5)) + " us (" +
                std::to_string(static_cast<int>(fig.before + 0.5)) + " us before, " + std::to_string(fig.matches) +
                " matches); ";
    }
    if (sumMem > 0) {
        std::printf("in-memory search: mean %.1f us per search; slowest letter or digit alone \"%s\": "
                    "%.1f us (goal <= 1000 us), %.1f us before\n",
                    sumMem / static_cast<double>(g_runs.size()), worstOneTyped.c_str(), worstOne,
                    worstOneBefore);
        if (!wildcards.empty())
            std::printf("a wildcard alone: %s\n", wildcards.c_str());
        std::printf("ratio to the lookup before: overall %.2f, highest %.2f (\"%s\")\n",
                    sumBefore > 0 ? sumMem / sumBefore : 0, worstToBefore, worstToBeforeTyped.c_str());
        std::printf("ratio LIKE queries / in-memory: overall %.1f, lowest %.1f\n", sumLike / sumMem,
                    worstRatio);
    }
    benchmark::Shutdown();
    return 0;
}
