// Code-table update: one report of 6,000 records replacing a market's entries in the database
// file, against a bare SQLite loop inserting the same rows with a prepared statement in one
// transaction.

#include <benchmark/benchmark.h>

#include <cstdio>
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
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

// A database holding both markets, as in daily use.
std::string FreshDatabase(const Fixture& f, const char* name)
{
    const std::string path = f.dir + "/" + name;
    std::filesystem::remove(path);
    CCodeTable table;
    table.Open(path);
    table.Update("SH", ReportOf(f.sh, MARKET_SH));
    table.Update("SZ", f.report);
    return path;
}

void BM_Update(benchmark::State& state)
{
    Fixture& f = Data();
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::string path = FreshDatabase(f, "update.db");
    CCodeTable table;
    table.Open(path);
    for (auto _ : state) {
        if (table.Update("SZ", f.report) != 1) {
            state.SkipWithError("update failed");
            break;
        }
    }
    state.counters["records"] = static_cast<double>(f.report.size() / kCodeRecordSize);
}

void BM_BareInsertLoop(benchmark::State& state)
{
    Fixture& f = Data();
    if (!f.ok) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::string path = FreshDatabase(f, "bare.db");
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "insert into CodeTable values(?,?,?,?,?);", -1, &ins, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "delete from CodeTable where Market=1;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
        for (const auto& r : f.sz) {
            if (r.initials.empty())
                continue;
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
    }
    sqlite3_finalize(ins);
    sqlite3_close_v2(db);
}

BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_BareInsertLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions (the machine may be busy with other work).
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred)
                continue;
            const bool isUpdate = r.run_name.function_name == "BM_Update";
            (isUpdate ? update : bare) = r.GetAdjustedRealTime();
            (isUpdate ? updateCpu : bareCpu) = r.GetAdjustedCPUTime();
        }
    }
    double update = 0, bare = 0, updateCpu = 0, bareCpu = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Wall time includes the waits for the disk at commit; CPU time shows the work alone.
    if (reporter.update > 0 && reporter.bare > 0 && reporter.updateCpu > 0 && reporter.bareCpu > 0) {
        std::printf("update / bare insert loop, wall time: %.2f (%.2f ms / %.2f ms, goal <= 1.5)\n",
                    reporter.update / reporter.bare, reporter.update, reporter.bare);
        std::printf("update / bare insert loop, CPU time:  %.2f (%.2f ms / %.2f ms)\n",
                    reporter.updateCpu / reporter.bareCpu, reporter.updateCpu, reporter.bareCpu);
    }
    benchmark::Shutdown();
    return 0;
}
