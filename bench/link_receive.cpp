// Receiving quote data: a stream of framed, zlib-packed full reports of both markets and a
// minute of incremental reports, fed to the link in reads of 51200 bytes, split, unpacked and
// routed into the hub, against zlib's one-call decompression alone on the same blocks.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "config/settings.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "market/code_table.h"
#include "platform/allocator_tuning.h"

namespace {

// One security of the made-up market. FullRecord copies exactly two bytes of market and six of
// code, so neither may be shorter.
struct Stock {
    std::string market;
    std::string code;
    float prevClose;
};

// The environment variable names a folder and wins over the path built from the source directory
// at compile time.
std::string SharedDataFile()
{
    if (const char* d = std::getenv("QUORVEX_SHARED_DATA"))
        return std::string(d) + "/a_shares.csv";
    return std::string(QUORVEX_SOURCE_DIR) + "/../shared/data/a_shares.csv";
}

// The listed A shares (or made-up codes when the data file is absent), plus funds to bring
// the two markets to about 5,500 securities, plus the two indexes.
std::vector<Stock> Universe(std::mt19937& random)
{
    std::uniform_real_distribution<float> price(2.0f, 90.0f);
    std::vector<Stock> stocks;
    std::ifstream in(SharedDataFile());
    std::string line;
    // Drops the heading line. When the file cannot be opened, both reads fail and the list stays
    // empty, which leads to the made-up codes below.
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        // The first column is the code and the second the market: "600000,SH,..." gives code
        // 600000 in SH. A line with fewer than two commas was skipped above.
        stocks.push_back({line.substr(a + 1, b - a - 1), line.substr(0, a), price(random)});
    }
    if (stocks.empty()) {
        for (int i = 0; i < 2280; ++i)
            stocks.push_back({"SH", std::to_string(600000 + i), price(random)});
        // Adding 1000000 and cutting the first digit keeps the leading zeros: 7 becomes "1000007"
        // and then "000007".
        for (int i = 0; i < 2863; ++i)
            stocks.push_back({"SZ", std::to_string(1000000 + i).substr(1), price(random)});
    }
    // Adds one fund per market in each turn. From the 5143 made-up shares it takes 178 turns to
    // reach 5499, and the two indexes bring the total to 5501.
    for (int i = 0; stocks.size() < 5498; ++i) {
        stocks.push_back({"SH", std::to_string(510000 + i), 1.0f + price(random) / 30});
        stocks.push_back({"SZ", std::to_string(159000 + i), 1.0f + price(random) / 30});
    }
    stocks.push_back({"SH", "000001", 3050.0f});
    stocks.push_back({"SZ", "399001", 10200.0f});
    return stocks;
}

// Copies the float's four bytes as they lie in memory; memcpy is needed because offsets such as 23
// are not aligned for a float.
void PutF(std::string& r, size_t at, float v) { std::memcpy(r.data() + at, &v, 4); }

// Builds one fixed 71-byte record of a full report. From offset 23 on the fields follow without
// gaps: floats take 4 bytes, the volume at 43 takes 8, and the last float ends at 71. Bytes that
// are not written stay zero.
std::string FullRecord(const Stock& s, std::mt19937& random)
{
    std::uniform_real_distribution<float> move(-0.05f, 0.05f);
    std::uniform_int_distribution<int64_t> volume(1000, 50000000);
    std::string r(71, '\0');
    const int64_t lead = 0x0102030405060708;
    std::memcpy(r.data(), &lead, 8);
    std::memcpy(r.data() + 8, s.market.data(), 2);
    std::memcpy(r.data() + 13, s.code.data(), 6);
    const float last = s.prevClose * (1 + move(random));
    PutF(r, 23, s.prevClose);
    PutF(r, 27, s.prevClose * (1 + move(random) / 2));
    PutF(r, 31, std::max(last, s.prevClose) * 1.01f);
    PutF(r, 35, std::min(last, s.prevClose) * 0.99f);
    PutF(r, 39, last);
    const int64_t v = volume(random);
    std::memcpy(r.data() + 43, &v, 8);
    PutF(r, 51, static_cast<float>(v) * last);
    PutF(r, 55, last - 0.01f);
    PutF(r, 59, 100.0f);
    PutF(r, 63, last + 0.01f);
    PutF(r, 67, 200.0f);
    return r;
}

// Appends a tag and four raw bytes, five in all, so value must point to a 4-byte object.
void Item(std::string& body, char tag, const void* value)
{
    body.push_back(tag);
    body.append(static_cast<const char*>(value), 4);
}

// One second of changes in a market: about a sixth of its securities moved.
std::string IncrementalBody(const std::vector<Stock>& stocks, const std::string& market,
                            std::mt19937& random)
{
    std::uniform_real_distribution<float> move(-0.05f, 0.05f);
    std::bernoulli_distribution changed(1.0 / 6);
    std::string body;
    for (const Stock& s : stocks) {
        // The market is tested first, so a random draw is made just for the securities of this
        // market.
        if (s.market != market || !changed(random))
            continue;
        // The code travels as a number and loses its leading zeros: "000001" becomes 1.
        const int32_t code = std::stoi(s.code);
        const float last = s.prevClose * (1 + move(random));
        const uint32_t volume = static_cast<uint32_t>(random() % 50000000);
        const float amount = last * static_cast<float>(volume);
        const float bid = last - 0.01f, ask = last + 0.01f;
        // Six items of five bytes, so each changed security adds 30 bytes, beginning with its
        // code.
        Item(body, 'C', &code);
        Item(body, 'N', &last);
        Item(body, 'V', &volume);
        Item(body, 'A', &amount);
        Item(body, 'B', &bid);
        Item(body, 'S', &ask);
    }
    return body;
}

struct Workload {
    std::string stream;              // every frame, back to back
    std::vector<std::string> blocks; // the packed blocks (for the baseline)
    // Divisor-side size for both benchmarks: they report throughput over the same byte count,
    // which makes their rates comparable.
    size_t unpackedBytes = 0;
    // How many blocks one pass of the stream should bring to the inbox; Drain waits for this
    // number.
    size_t hubItems = 0;
};

// Built once from a fixed seed and shared by all benchmarks. The stream has 2 full reports and 60
// x 2 incremental ones, 122 frames in all.
const Workload& GetWorkload()
{
    static const Workload w = [] {
        Workload w;
        std::mt19937 random(20240611);
        const auto stocks = Universe(random);
        auto add = [&](const std::string& path, const std::string& body) {
            std::string frame;
            FramePacket(BuildNodeData(path, body), frame);
            w.stream += frame;
            // Without its first four bytes the frame starts with the two lengths that
            // UncompressAll reads, followed by the zlib data.
            w.blocks.push_back(frame.substr(4));
            w.unpackedBytes += 70 + body.size();
            ++w.hubItems;
        };
        for (const char* market : {"SH", "SZ"}) {
            std::string body;
            for (const Stock& s : stocks) {
                if (s.market == market)
                    body += FullRecord(s, random);
            }
            add(std::string("Root\\") + market + "\\HQ\\all.RPT", body);
        }
        for (int second = 0; second < 60; ++second) {
            for (const char* market : {"SH", "SZ"})
                add(std::string("Root\\") + market + "\\HQ\\smallupdatepart.SRPT",
                    IncrementalBody(stocks, market, random));
        }
        return w;
    }();
    return w;
}

struct Ratio {
    double wall, cpu;
};
// Filled by PairedRatio and printed by main once the benchmarks are done.
std::map<std::string, Ratio> g_paired;

// A fixed login state: the link is told that a user who is not a guest is logged in, so no login
// exchange is needed before data is fed in.
class AlwaysLogined : public ILoginState {
public:
    bool IsLogined() const override { return true; }
    bool IsGuest() const override { return false; }
    void ClearGuest() override {}
    std::string User() const override { return "bench"; }
    void RefreshControls() override {}
};

// The link with its consumers: a running hub with one subscribed inbox.
struct LinkFixture {
    LinkFixture()
    {
        // The inbox is subscribed before the hub starts, so it is in place when the first block
        // arrives.
        hub.Subscribe(inbox);
        hub.Start(6000);
        NodeConsumers consumers;
        consumers.settings = &settings;
        consumers.hub = &hub;
        consumers.codeTable = &codes;
        consumers.indexStore = &indexes;
        link = std::make_unique<CMySocket>(consumers);
        link->SetLoginState(&login);
    }
    ~LinkFixture()
    {
        // The link goes first because it was given pointers to the hub and the other members; the
        // inbox then leaves the hub before the hub stops.
        link.reset();
        hub.Unsubscribe(inbox);
        hub.Stop();
    }

    // The whole stream in reads of 51200 bytes.
    void Receive(const Workload& w)
    {
        // The cuts ignore frame borders, so the link has to join frames that span two reads.
        // substr shortens the last piece to what is left.
        for (size_t at = 0; at < w.stream.size(); at += CMySocket::kReceiveBufferSize)
            link->AppendReceived(std::string_view(w.stream).substr(at, CMySocket::kReceiveBufferSize));
    }
    // Waits until the hub has handed every block on; returns how many arrived.
    size_t Drain(size_t expected)
    {
        // Looks again every 50 us and has no time limit, so expected must not exceed the number of
        // blocks that were really sent.
        size_t got = 0;
        while (got < expected) {
            got += inbox.TakeAll().size();
            if (got < expected)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return got;
    }

    CSettings settings;
    CCodeTable codes;
    IndexStore indexes;
    CHQManager hub;
    CDataHandle inbox;
    AlwaysLogined login;
    // Declared last, after everything whose address it receives.
    std::unique_ptr<CMySocket> link;
};

// The baseline: reads the packed size at offset 0 and the unpacked size at 4, then unpacks the
// data from offset 8. The caller's buffer is reused across blocks, so once it has grown to the
// largest one no further allocation is needed.
void UncompressAll(const Workload& w, std::string& out)
{
    for (const std::string& block : w.blocks) {
        const uint32_t s = GetU32(block.data());
        const uint32_t o = GetU32(block.data() + 4);
        out.resize(o);
        uLongf len = o;
        uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                   reinterpret_cast<const Bytef*>(block.data() + 8), s);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LinkReceive(benchmark::State& state)
{
    const Workload& w = GetWorkload();
    LinkFixture f;
    size_t delivered = 0;
    for (auto _ : state) {
        f.Receive(w);
        // The hub hands the blocks on on its own thread; let it finish outside the clock.
        state.PauseTiming();
        // Emptying the inbox in each iteration also keeps blocks from piling up from one pass to
        // the next. The counter below should show 122 blocks per iteration.
        delivered += f.Drain(w.hubItems);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.unpackedBytes));
    state.counters["hub_items"] = static_cast<double>(delivered) / state.iterations();
}

void BM_ZlibUncompressOnly(benchmark::State& state)
{
    const Workload& w = GetWorkload();
    std::string out;
    for (auto _ : state)
        UncompressAll(w, out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.unpackedBytes));
}

// Counts the calling thread alone, so the copying done on the hub's own thread is not part of the
// CPU ratio.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both paths in turns within each iteration, so that load from other processes on the
// machine falls on both alike; the counters are the throughput ratios link / zlib-only by
// wall clock and by this thread's CPU time.
void PairedRatio(benchmark::State& state, const char* name)
{
    const Workload& w = GetWorkload();
    LinkFixture f;
    std::string out;
    double linkWall = 0, linkCpu = 0, zlibWall = 0, zlibCpu = 0;
    for (auto _ : state) {
        double wall = WallSeconds(), cpu = ThreadCpuSeconds();
        f.Receive(w);
        // The time is taken before the pause: PauseTiming stops the library's clock, not these
        // sums.
        linkWall += WallSeconds() - wall;
        linkCpu += ThreadCpuSeconds() - cpu;
        state.PauseTiming();
        // Waiting here also lets the hub thread finish its work before the zlib part is timed, so
        // it does not slow that part down.
        f.Drain(w.hubItems);
        state.ResumeTiming();
        wall = WallSeconds();
        cpu = ThreadCpuSeconds();
        UncompressAll(w, out);
        zlibWall += WallSeconds() - wall;
        zlibCpu += ThreadCpuSeconds() - cpu;
    }
    // Both sides handle the same bytes, so the throughput ratio is the inverse of the time ratio:
    // 80 ms for zlib against 100 ms for the link gives 0.8.
    state.counters["ratio_wall"] = zlibWall / linkWall;
    state.counters["ratio_cpu"] = zlibCpu / linkCpu;
    // A later call with more iterations overwrites the entry, so the final run's figures are
    // printed.
    g_paired[name] = {zlibWall / linkWall, zlibCpu / linkCpu};
}

void BM_PairedRatio(benchmark::State& state)
{
    PairedRatio(state, "paired runs");
}

// The minimum time becomes part of the benchmark's name, and main looks the results up as
// "/min_time:2.000"; change both together.
BENCHMARK(BM_LinkReceive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibUncompressOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PairedRatio)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// Keeps the time per iteration of each benchmark so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Takes plain runs, not aggregates, and stores wall seconds per iteration; the test
            // for iterations also prevents a division by zero.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Comes before the workload and the fixtures are built, so their large blocks are already
    // allocated under this setting.
    KeepHeapForQuoteBlocks(); // as the client does at start-up
    benchmark::Initialize(&argc, argv);
    const Workload& w = GetWorkload();
    std::printf("stream: %zu frames, %zu bytes on the wire, %zu bytes unpacked\n",
                w.blocks.size(), w.stream.size(), w.unpackedBytes);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A benchmark left out by a filter has no entry; operator[] then yields 0 and the test below
    // skips the line.
    const double link = reporter.seconds["BM_LinkReceive/min_time:2.000"];
    const double zlib = reporter.seconds["BM_ZlibUncompressOnly/min_time:2.000"];
    if (link > 0 && zlib > 0)
        std::printf("separate runs: link receive throughput / zlib-only throughput = %.3f wall\n",
                    zlib / link);
    for (const auto& [name, r] : g_paired)
        std::printf("%s: link receive throughput / zlib-only throughput = %.3f wall, %.3f cpu "
                    "(goal >= 0.8)\n", name.c_str(), r.wall, r.cpu);
    return 0;
}
