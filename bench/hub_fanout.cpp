// The quote hub's fan-out of one full market report (5000 records of 71 bytes) to one
// subscriber, measured end to end - SendThreadData on a started hub, the hub thread's copy into
// the inbox, the consumer draining it - against a plain memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "platform/allocator_tuning.h"

namespace {

constexpr int32_t kNodeRpt = 2;
constexpr size_t kBlockSize = 355000;

std::string ReportBlock()
{
    std::string block(kBlockSize, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + i / 71) & 0xFF);
    return block;
}

// Drains until `count` blocks have arrived; returns the bytes received.
size_t Drain(CDataHandle& inbox, int64_t count)
{
    size_t bytes = 0;
    int64_t got = 0;
    unsigned idleLooks = 0;
    while (got < count) {
        auto items = inbox.TakeAll();
        if (items.empty()) {
            // The list's timer takes items a second later; this consumer only has to see them
            // arrive without adding a system call per look.
            // A short spin first, then the processor is left to the others (the hub thread
            // among them when the machine is busy).
            if (++idleLooks > 256)
                std::this_thread::yield();
            else
                __builtin_ia32_pause();
            continue;
        }
        for (const auto& item : items)
            bytes += item.bytes.size();
        got += static_cast<int64_t>(items.size());
        benchmark::DoNotOptimize(items);
    }
    return bytes;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string src = ReportBlock();
    std::string dst(kBlockSize, '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBlockSize);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
}

// The same bytes as a stream of N blocks copied into N distinct buffers: the baseline of the
// hub's stream, whose blocks also land in N distinct inboxes' buffers.
void BM_MemcpyStream(benchmark::State& state)
{
    const std::string src = ReportBlock();
    const int64_t burst = state.range(0);
    std::vector<std::string> dst(static_cast<size_t>(burst), std::string(kBlockSize, '\0'));
    for (auto _ : state) {
        for (auto& d : dst) {
            std::memcpy(d.data(), src.data(), kBlockSize);
            benchmark::DoNotOptimize(d.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * burst * static_cast<int64_t>(kBlockSize));
}

// One block at a time: hand it in, wait until it is in the inbox, take it out.
void BM_HubRoundTrip(benchmark::State& state)
{
    const std::string src = ReportBlock();
    CHQManager hub;
    CDataHandle inbox;
    hub.Subscribe(inbox);
    if (!hub.Start(6000)) {
        state.SkipWithError("hub did not start");
        return;
    }
    for (auto _ : state) {
        if (hub.SendThreadData(kNodeRpt, src.data(), static_cast<int32_t>(kBlockSize)) != 1) {
            state.SkipWithError("block refused");
            break;
        }
        if (Drain(inbox, 1) != kBlockSize) {
            state.SkipWithError("block damaged");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlockSize));
    hub.Unsubscribe(inbox);
    hub.Stop();
}

// A burst of blocks handed in back to back while the hub thread copies the earlier ones: the
// producer's copy and the hub's copy overlap, as they do when reports arrive in a stream.
void BM_HubStream(benchmark::State& state)
{
    const std::string src = ReportBlock();
    const int64_t burst = state.range(0);
    CHQManager hub;
    CDataHandle inbox;
    hub.Subscribe(inbox);
    if (!hub.Start(6000)) {
        state.SkipWithError("hub did not start");
        return;
    }
    for (auto _ : state) {
        for (int64_t i = 0; i < burst; ++i)
            hub.SendThreadData(kNodeRpt, src.data(), static_cast<int32_t>(kBlockSize));
        if (Drain(inbox, burst) != static_cast<size_t>(burst) * kBlockSize) {
            state.SkipWithError("blocks lost");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * burst * static_cast<int64_t>(kBlockSize));
    hub.Unsubscribe(inbox);
    hub.Stop();
}

BENCHMARK(BM_Memcpy)->UseRealTime();
BENCHMARK(BM_MemcpyStream)->Arg(2)->Arg(8)->Arg(60)->UseRealTime();
BENCHMARK(BM_HubRoundTrip)->UseRealTime();
BENCHMARK(BM_HubStream)->Arg(2)->Arg(8)->Arg(60)->UseRealTime();

// Keeps each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                m_rates.emplace_back(run.benchmark_name(), it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const std::vector<std::pair<std::string, double>>& Rates() const { return m_rates; }

private:
    std::vector<std::pair<std::string, double>> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    // As the client does at start-up.
    KeepHeapForQuoteBlocks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Each hub run against the memcpy run of the same shape: one block, or a stream of N.
    auto rateOf = [&](const std::string& name) {
        for (const auto& [n, rate] : reporter.Rates())
            if (n == name)
                return rate;
        return 0.0;
    };
    for (const auto& [name, rate] : reporter.Rates()) {
        std::string baseName;
        if (name.rfind("BM_HubRoundTrip", 0) == 0)
            baseName = "BM_Memcpy/real_time";
        else if (name.rfind("BM_HubStream/", 0) == 0)
            baseName = "BM_MemcpyStream/" + name.substr(std::string("BM_HubStream/").size());
        const double base = baseName.empty() ? 0.0 : rateOf(baseName);
        if (base <= 0.0 || rate <= 0.0)
            continue;
        std::printf("%s / %s: %.3f (%.2f GB/s vs %.2f GB/s; goal >= 0.50)\n", name.c_str(),
                    baseName.c_str(), rate / base, rate / 1e9, base / 1e9);
    }
    return 0;
}
