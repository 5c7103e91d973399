// Code-table update: one report of 6,000 records replacing a market's entries in the database
// file, against a bare SQLite loop inserting the same rows with a prepared statement in one
// transaction. The two alternate within each iteration, so a busy machine slows both alike,
// and the medians are compared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "../tests/support/code_table_data.h"
#include "market/code_table.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

namespace {

constexpr size_t kRecords = 6000;

struct Clock {
    double wall, cpu;  // ms
    static Clock Now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return {std::chrono::duration<double, std::milli>(wall).count(),
                static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6};
    }
    Clock operator-(const Clock& o) const { return {wall - o.wall, cpu - o.cpu}; }
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Fixture {
    std::string dir;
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
        std::mt19937 rng(42);
        const std::vector<std::string> chars = NameCharacters(shares);
        for (auto& r : shares)
            (r.market == MARKET_SZ ? sz : sh).push_back(r);
        for (auto& r : GenerateSecurities(rng, MARKET_SZ, kRecords - sz.size(), chars))
            sz.push_back(std::move(r));
        for (auto& r : GenerateSecurities(rng, MARKET_SH, kRecords - sh.size(), chars))
            sh.push_back(std::move(r));
        report = ReportOf(sz, MARKET_SZ);
        // The baseline stores what the update stores.
        for (auto& r : sz)
            r.initials = GetPinyinInitials(Utf8ToGbk(r.name));
        char tmpl[] = "/tmp/quorvex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "no temporary folder";
            return;
        }
        dir = tmpl;
        ok = true;
    }

    ~Fixture()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    // A database holding both markets, as in daily use.
    std::string FreshDatabase(const char* name) const
    {
        const std::string path = dir + "/" + name;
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
    static Fixture f;
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    CCodeTable table;
    table.Open(f.FreshDatabase("update.db"));
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.FreshDatabase("bare.db").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "insert into CodeTable values(?,?,?,?,?);", -1, &ins, nullptr);

    std::vector<double> updateWall, updateCpu, bareWall, bareCpu;
    for (auto _ : state) {
        const Clock u0 = Clock::Now();
        if (table.Update("SZ", f.report) != 1) {
            state.SkipWithError("update failed");
            break;
        }
        const Clock u = Clock::Now() - u0;

        sqlite3_exec(db, "delete from CodeTable where Market=1;", nullptr, nullptr, nullptr);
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
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr);
        const Clock b = Clock::Now() - b0;

        updateWall.push_back(u.wall);
        updateCpu.push_back(u.cpu);
        bareWall.push_back(b.wall);
        bareCpu.push_back(b.cpu);
    }
    sqlite3_finalize(ins);
    sqlite3_close_v2(db);

    const double uw = Median(updateWall), bw = Median(bareWall);
    const double uc = Median(updateCpu), bc = Median(bareCpu);
    state.counters["update_ms"] = uw;
    state.counters["bare_ms"] = bw;
    state.counters["ratio_wall"] = bw > 0 ? uw / bw : 0;
    state.counters["ratio_cpu"] = bc > 0 ? uc / bc : 0;
    // Wall time includes the waits for the disk at commit; CPU time shows the work alone.
    std::printf("records per report: %zu\n", f.report.size() / kCodeRecordSize);
    std::printf("update / bare insert loop, wall time (medians): %.2f (%.2f ms / %.2f ms, goal <= 1.5)\n",
                bw > 0 ? uw / bw : 0, uw, bw);
    std::printf("update / bare insert loop, CPU time (medians):  %.2f (%.2f ms / %.2f ms)\n",
                bc > 0 ? uc / bc : 0, uc, bc);
}

BENCHMARK(BM_UpdateAgainstBareInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
