// Code-table update: one report of 6,000 records replacing a market's entries in the database
// file, against a bare SQLite loop inserting the same rows with a prepared statement in one
// transaction (the goal's baseline), and against the update as it was before the names' other
// readings were added. The three alternate within each iteration, so a busy machine slows all
// alike, and the medians are compared. Beside them the parts of the update that the bare loop does
// not do are timed on their own, to show where the difference goes: the delete of the
// market's old rows, the records made into rows (initials, the other readings' initials,
// UTF-8 names) and the in-memory copy the lookup answers from.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "../tests/support/code_table_data.h"
#include "../tests/support/test_paths.h"
#include "code_table_before.h"
#include "median.h"
#include "market/code_table.h"
#include "market/code_table_snapshot.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

namespace {

// Target size of each market's list, and so of the SZ report. The fixture subtracts the number of
// listed shares from it in size_t, so neither market may have more listed shares than this, or the
// difference wraps to a huge count.
constexpr size_t kRecords = 6000;

// A pair of readings taken together. The same type holds a point in time and, after subtraction, a
// duration. The CPU part counts the calling thread alone, so work done on another thread would
// show only in the wall part.
struct Clock {
    double wall, cpu;  // ms
    static Clock Now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        // Both parts become milliseconds: 2 s and 500,000,000 ns of CPU time give 2000 + 500 =
        // 2500.
        return {std::chrono::duration<double, std::milli>(wall).count(),
                static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6};
    }
    Clock operator-(const Clock& o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// The medians of each repetition (--benchmark_repetitions).
struct Figures {
    // Filled by position at the end of the benchmark function. The fields are all doubles, so a
    // changed order here would compile and silently swap figures.
    double updateWall, bareWall, updateCpu, bareCpu, beforeWall, beforeCpu, deleteCpu, rowsCpu, copyCpu;
};
std::vector<Figures> g_figures;

// The input shared by all repetitions. `ok` turns true only at the end of the constructor, so an
// early return leaves it false with the reason in `error`, and the benchmark skips itself.
struct Fixture {
    TempDir dir;
    std::string report;           // SZ report body
    std::vector<SecurityRow> sz;  // the same rows, UTF-8 names and initials ready
    std::vector<SecurityRow> sh;
    bool ok = false;
    std::string error;

    Fixture()
    {
        const std::string csv = SharesCsvPath();
        if (csv.empty()) {
            error = "a_shares.csv not found (set QUORVEX_SHARED_DATA)";
            return;
        }
        std::vector<SecurityRow> shares = LoadShares(csv);
        // The fixed seed gives the same generated securities on each run. SZ draws from the
        // generator before SH, so swapping the two loops below would change the data of both.
        std::mt19937 rng(42);
        const std::vector<std::string> chars = NameCharacters(shares);
        for (auto& r : shares)
            (r.market == MARKET_SZ ? sz : sh).push_back(r);
        // Tops the market up to kRecords: with 2,800 listed shares, 3,200 more are generated.
        for (auto& r : GenerateSecurities(rng, MARKET_SZ, kRecords - sz.size(), chars))
            sz.push_back(std::move(r));
        for (auto& r : GenerateSecurities(rng, MARKET_SH, kRecords - sh.size(), chars))
            sh.push_back(std::move(r));
        report = ReportOf(sz, MARKET_SZ);
        // The baseline stores what the update stores.
        for (auto& r : sz)
            r.initials = GetPinyinInitials(Utf8ToGbk(r.name));
        if (dir.path().empty()) {
            error = "no temporary folder";
            return;
        }
        ok = true;
    }

    // A database holding both markets, as in daily use.
    std::string FreshDatabase(const char* name) const
    {
        // Any file left by an earlier repetition is removed first, so each repetition starts from
        // the same rows. The SH rows matter although only SZ is replaced: they make the delete by
        // market pick its rows out of a mixed table.
        const std::string path = dir.File(name);
        std::filesystem::remove(path);
        CCodeTable table;
        table.Open(path);
        table.Update("SH", ReportOf(sh, MARKET_SH));
        table.Update("SZ", report);
        return path;
    }
};

void BM_UpdateAgainstBareInsertLoop(benchmark::State& state)
{
    // Built on the first call and kept for later repetitions; the three databases below are made
    // anew on each call.
    static Fixture f;
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    CCodeTable table;
    // Each of the three ways works on a file of its own with the same starting content, so none
    // sees the others' rows, locks or free pages.
    table.Open(f.FreshDatabase("update.db"));
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.FreshDatabase("bare.db").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* ins = nullptr;
    // Prepared once, outside the timed part, and reused for each row. The update as it was
    // prepares its insert on every call, within its time.
    sqlite3_prepare_v2(db, "insert into CodeTable values(?,?,?,?,?);", -1, &ins, nullptr);
    // The update as it was, on a connection opened as the code table opens its own.
    sqlite3* beforeDb = nullptr;
    sqlite3_open_v2(f.FreshDatabase("before.db").c_str(), &beforeDb,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(beforeDb, 60000);
    // With secure_delete off, SQLite does not overwrite deleted content with zeros, which saves
    // page writes in the delete.
    sqlite3_exec(beforeDb, "pragma secure_delete=off;", nullptr, nullptr, nullptr);

    std::vector<double> updateWall, updateCpu, bareWall, bareCpu, beforeWall, beforeCpu, deleteCpu, rowsCpu, copyCpu;
    int turn = 0;
    for (auto _ : state) {
        // The lambdas capture these by reference, so the copies held in the std::function array
        // still write their durations here.
        Clock u{}, p{}, d{}, b{};
        bool failed = false;
        auto update = [&] {
            const Clock u0 = Clock::Now();
            // The short circuit means that once one update has failed, the other does not run in
            // this iteration. Replacing SZ with the same report keeps the table at the same size
            // from one iteration to the next.
            failed = failed || table.Update("SZ", f.report) != 1;
            u = Clock::Now() - u0;
        };
        auto asItWas = [&] {
            // Needs to be new each time, as the copy only ever appends rows. It is created before
            // the clock starts and destroyed after the duration is taken, so neither is counted.
            before::CodeTableCopy copyBefore;
            const Clock p0 = Clock::Now();
            failed = failed || before::UpdateAsItWas(beforeDb, MARKET_SZ, f.report, copyBefore) != 1;
            p = Clock::Now() - p0;
        };
        auto bare = [&] {
            const Clock d0 = Clock::Now();
            // Runs outside the transaction below and so commits by itself, which keeps its cost in
            // `d` and out of `b`. The 1 must equal the MARKET_SZ bound by the inserts, or the rows
            // would pile up with each iteration.
            sqlite3_exec(db, "delete from CodeTable where Market=1;", nullptr, nullptr, nullptr);
            d = Clock::Now() - d0;
            const Clock b0 = Clock::Now();
            sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
            for (const auto& r : f.sz) {
                sqlite3_bind_text(ins, 1, r.code.data(), static_cast<int>(r.code.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(ins, 3, MARKET_SZ);
                sqlite3_bind_int(ins, 4, static_cast<int32_t>(r.type));
                sqlite3_bind_text(ins, 5, r.initials.data(), static_cast<int>(r.initials.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_step(ins);
                // A stepped statement must be reset before it can be bound again. The old bindings
                // need no clearing, since all five are set for each row.
                sqlite3_reset(ins);
            }
            sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr);
            b = Clock::Now() - b0;
        };
        // Each goes first, second and third in turn: a commit may wait for the disk writes of
        // the one before it.
        const std::function<void()> order[3] = {update, asItWas, bare};
        // Turn 0 runs update, asItWas, bare; turn 1 asItWas, bare, update; turn 2 bare, update,
        // asItWas. Over 200 iterations each goes first 66 or 67 times.
        for (int k = 0; k < 3; ++k)
            order[(turn + k) % 3]();
        ++turn;
        // Leaves before the samples are stored, so the durations of a failed iteration enter no
        // median.
        if (failed) {
            state.SkipWithError("an update failed");
            break;
        }

        // The records made into rows as the update makes them, then the lookup's copy of them.
        const Clock r0 = Clock::Now();
        struct Row {
            std::string code, nameGbk, name, initials;
            int32_t type;
            std::vector<std::string> alternatives;
        };
        std::vector<Row> rows;
        // An upper bound, as records without initials are dropped below.
        rows.reserve(f.report.size() / kCodeRecordSize);
        for (size_t at = 0; at < f.report.size(); at += kCodeRecordSize) {
            CodeRecord r = DecodeCodeRecord(std::string_view(f.report).substr(at, kCodeRecordSize));
            std::vector<std::string> alternatives;
            std::string initials = GetPinyinInitials(r.name, &alternatives);
            if (initials.empty())
                continue;
            // The UTF-8 name and the initials are both made from r.name before the next statement
            // moves it away.
            std::string name = GbkToUtf8(r.name);
            rows.push_back({std::move(r.code), std::move(r.name), std::move(name), std::move(initials), r.type,
                            std::move(alternatives)});
        }
        const Clock r = Clock::Now() - r0;
        const Clock c0 = Clock::Now();
        CodeTableSnapshot::Builder builder(rows.size());
        // No database is involved here, so the row ids are simply counted from 1.
        int64_t rowid = 1;
        for (const Row& row : rows) {
            CodeTableSnapshot::Row added;
            added.rowid = rowid++;
            added.code = row.code;
            added.name = row.name;
            added.initials = row.initials;
            added.market = MARKET_SZ;
            added.inMarket[MARKET_SZ] = true;
            added.nameGbk = row.nameGbk;
            // Points into `rows` rather than copying the list, so `rows` must stay unchanged while
            // the builder uses it.
            added.alternatives = &row.alternatives;
            builder.Add(added);
        }
        benchmark::DoNotOptimize(builder.Finish());
        const Clock c = Clock::Now() - c0;

        updateWall.push_back(u.wall);
        updateCpu.push_back(u.cpu);
        bareWall.push_back(b.wall);
        bareCpu.push_back(b.cpu);
        beforeWall.push_back(p.wall);
        beforeCpu.push_back(p.cpu);
        deleteCpu.push_back(d.cpu);
        rowsCpu.push_back(r.cpu);
        copyCpu.push_back(c.cpu);
    }
    // The statement goes first: sqlite3_close_v2 keeps a connection alive until its last statement
    // is finalized, and the file would stay open with it.
    sqlite3_finalize(ins);
    sqlite3_close_v2(db);
    sqlite3_close_v2(beforeDb);

    const double uw = Median(updateWall), bw = Median(bareWall);
    const double uc = Median(updateCpu), bc = Median(bareCpu);
    state.counters["update_ms"] = uw;
    state.counters["bare_ms"] = bw;
    // A ratio of 0 means the baseline had no measurable time, not that the update was free.
    state.counters["ratio_wall"] = bw > 0 ? uw / bw : 0;
    state.counters["ratio_cpu"] = bc > 0 ? uc / bc : 0;
    // Wall time includes the waits for the disk at commit; CPU time shows the work alone.
    std::printf("records per report: %zu\n", f.report.size() / kCodeRecordSize);
    std::printf("update / bare insert loop, wall time (medians): %.2f (%.2f ms / %.2f ms, goal <= 1.5)\n",
                bw > 0 ? uw / bw : 0, uw, bw);
    std::printf("update / bare insert loop, CPU time (medians):  %.2f (%.2f ms / %.2f ms)\n",
                bc > 0 ? uc / bc : 0, uc, bc);
    const double pw = Median(beforeWall), pc = Median(beforeCpu);
    state.counters["before_ms"] = pw;
    state.counters["to_before_wall"] = pw > 0 ? uw / pw : 0;
    std::printf("update / update as it was: wall %.2f, CPU %.2f; as it was / bare insert loop: wall %.2f, "
                "CPU %.2f (%.2f ms wall, %.2f ms CPU)\n",
                pw > 0 ? uw / pw : 0, pc > 0 ? uc / pc : 0, bw > 0 ? pw / bw : 0, bc > 0 ? pc / bc : 0, pw, pc);
    const double dc = Median(deleteCpu), rc = Median(rowsCpu), cc = Median(copyCpu);
    state.counters["delete_cpu_ms"] = dc;
    state.counters["rows_cpu_ms"] = rc;
    state.counters["copy_cpu_ms"] = cc;
    // The rest is what the measured parts leave unexplained: 20 ms for the update less 8 bare, 4
    // delete, 3 rows and 2 copy leaves 3 ms. Each term is a median of its own, so the result can
    // come out slightly negative.
    std::printf("beyond the bare inserts, CPU time (medians): delete of the old rows %.2f ms, records to "
                "rows %.2f ms, lookup copy %.2f ms; the rest %.2f ms\n",
                dc, rc, cc, uc - bc - dc - rc - cc);
    g_figures.push_back({uw, bw, uc, bc, pw, pc, dc, rc, cc});
}

// The fixed count gives each median 200 samples. The time the library itself reports covers
// everything in an iteration, so the comparison is read from the counters.
BENCHMARK(BM_UpdateAgainstBareInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // With a single repetition the benchmark has already printed its medians, and a summary would
    // only repeat them.
    if (g_figures.size() > 1) {
        auto median = [](double Figures::*field) {
            std::vector<double> v;
            for (const Figures& f : g_figures)
                v.push_back(f.*field);
            return Median(v);
        };
        std::vector<double> wallRatios, cpuRatios, beforeWallRatios, beforeCpuRatios, toBefore, withDelete;
        // Ratios are formed within a repetition and only then reduced to a median, so a slow
        // repetition weighs on both sides alike. They need not match the printed times: updates of
        // 12, 20 and 9 ms against 8, 10 and 9 ms give a median ratio of 1.5, while the medians 12
        // and 9 give 1.33.
        for (const Figures& f : g_figures) {
            // Adds the delete to the baseline, as the update has to do it too: 20 / (8 + 4) is
            // 1.67, against 2.5 without it.
            withDelete.push_back(f.updateCpu / (f.bareCpu + f.deleteCpu));
            wallRatios.push_back(f.updateWall / f.bareWall);
            cpuRatios.push_back(f.updateCpu / f.bareCpu);
            beforeWallRatios.push_back(f.beforeWall / f.bareWall);
            beforeCpuRatios.push_back(f.beforeCpu / f.bareCpu);
            toBefore.push_back(f.updateWall / f.beforeWall);
        }
        std::printf("\nover %zu repetitions (medians of the repetitions' medians):\n"
                    "  update / bare insert loop: %.2f wall (goal <= 1.5), %.2f CPU (%.2f ms / %.2f ms wall)\n"
                    "  update as it was / bare insert loop: %.2f wall, %.2f CPU (%.2f ms wall)\n"
                    "  update / update as it was: %.2f wall\n"
                    "  CPU beyond the bare inserts: delete of the old rows %.2f ms, records to rows %.2f ms, "
                    "lookup copy %.2f ms\n"
                    "  update / (bare delete + bare insert loop): %.2f CPU\n",
                    g_figures.size(), Median(wallRatios), Median(cpuRatios), median(&Figures::updateWall),
                    median(&Figures::bareWall), Median(beforeWallRatios), Median(beforeCpuRatios),
                    median(&Figures::beforeWall), Median(toBefore), median(&Figures::deleteCpu),
                    median(&Figures::rowsCpu), median(&Figures::copyCpu), Median(withDelete));
    }
    benchmark::Shutdown();
    return 0;
}
