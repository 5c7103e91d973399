// Load on the development quote service: 200 clients log in and subscribe to everything
// while the market ticks every 100 ms. Measured: pushes delivered per second and the
// service's CPU time per client. Baseline, in the same run: the cost of encoding one tick's
// pushes once (what the service does before it fans the same bytes out), so the ratio shows
// what the fan-out to 200 clients costs on top of encoding.
//
// Options (environment): BENCH_CLIENTS (200), BENCH_SECONDS (10), BENCH_TICK_MS (100).

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/packet_codec.h"
#include "link/packets.h"
#include "platform/program_folder.h"

namespace {

// Text that atoi reads as zero or less, such as "abc", "0" or "-5", gives the fallback, while
// "12x" gives 12. The result is therefore positive as long as the fallback is, which the later
// divisions by the tick length and the client count need.
int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A running service process. A quotePort of 0 means it did not report its ports; pid may still be
// set then, so StopServer has a process to reap.
struct Child {
    pid_t pid = -1;
    int stdinFd = -1;
    int quotePort = 0;
};

// Starts the service that lies beside this program's own executable and waits for its first output
// line, which names the ports it listens on. The call blocks until that line ends or the service
// closes its output.
Child StartServer(int tickMs)
{
    Child c;
    std::string exe = ExecutablePath();
    std::string server = exe.substr(0, exe.rfind('/')) + "/quorvex-demo-server";
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return c;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child gives up its copy of the write end; while it held one, its stdin would never
        // reach end of file and StopServer could not end it by closing the pipe.
        close(in[1]);
        close(out[0]);
        std::string tick = std::to_string(tickMs);
        execl(server.c_str(), server.c_str(), "--tick-ms", tick.c_str(), "--exit-on-stdin-eof",
              static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves without flushing the stdio buffers copied from
        // the parent, and the parent then reads an empty line and keeps quotePort at 0.
        _exit(127);
    }
    close(in[0]);
    // Without this close the parent would itself hold the pipe open, and the read loop below would
    // hang if the child died before printing a newline.
    close(out[1]);
    c.pid = pid;
    c.stdinFd = in[1];
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(out[0]);
    unsigned q = 0, h = 0, k = 0;
    // All three numbers must parse, although only the quote port is used; a partial match counts
    // as a failed start.
    if (std::sscanf(line.c_str(), "QUOTE_PORT=%u HTTP_PORT=%u CONTROL_PORT=%u", &q, &h, &k) == 3)
        c.quotePort = static_cast<int>(q);
    return c;
}

// Ends the service by closing its stdin, which --exit-on-stdin-eof asks it to react to, and waits
// up to 100 x 50 ms = 5 s before killing it. Setting pid to -1 makes a second call do nothing.
void StopServer(Child& c)
{
    if (c.pid <= 0)
        return;
    close(c.stdinFd);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(c.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Zero means the child is still running. If the loop above already reaped it, waitpid returns
    // -1 here and no signal goes to a pid that may have been reused.
    if (waitpid(c.pid, &status, WNOHANG) == 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
    }
    c.pid = -1;
}

// User plus system time of the whole process, all threads included, since its start; callers
// subtract two readings. The kernel counts in clock ticks, so at 100 ticks per second utime 150
// and stime 50 give 2.0 s, in steps of 10 ms. Returns 0 when the process cannot be read.
double ProcessCpuSeconds(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Fields after the command name (which may hold blanks) start behind the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr)
        return 0;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One simulated subscriber. The FrameBuffer carries an incomplete frame over to the next read;
// frames and bytes run from the connection's start, so RunLoad measures by difference.
struct Client {
    int fd = -1;
    FrameBuffer in;
    bool loggedIn = false;
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

// Frames the packet and sends all of it on a non-blocking socket. A full send buffer makes it wait
// for room, up to a second per look, and continue at the same offset, because a frame cut short
// would misalign everything sent after it.
void SendPacket(int fd, const std::string& packet)
{
    std::string frame;
    FramePacket(packet, frame);
    size_t off = 0;
    while (off < frame.size()) {
        ssize_t n = send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
        } else {
            return;
        }
    }
}

// The latest body of each pushed node, kept for the baseline.
std::map<std::string, std::string> g_lastBodies;

// Reads whatever is there; counts frames; unpacks the ones `inspect` asks for.
void Drain(Client& c, bool inspectAll, uint64_t& sampleCounter)
{
    char buf[65536];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        c.bytes += static_cast<uint64_t>(n);
        c.in.Append(buf, static_cast<size_t>(n));
        std::string_view block;
        while (c.in.Next(block) == SplitStatus::Frame) {
            ++c.frames;
            // With inspectAll off, one frame in 64 is unpacked, counted across all clients because
            // they share the counter: 800 frames give 12 or 13 unpacked ones. This keeps the load
            // generator from spending the machine's CPU on decompression while the service is
            // measured.
            if (!inspectAll && (++sampleCounter % 64) != 0)
                continue;
            std::string packet;
            if (UnpackBlock(block, packet) != UnpackStatus::Ok)
                continue;
            PacketHeader h;
            ReadPacketHeader(packet, h);
            if (h.datatype == DT_LOGIN) {
                ResultText r;
                // A nonzero result is an accepted login; RunLoad's login loop waits for this flag.
                c.loggedIn = ReadLoginAnswer(packet, r) && r.result != 0;
            } else if (h.datatype == DT_NODE) {
                NodeData d;
                ReadNodeData(packet, d);
                // Keeps the incremental reports and the two index reports. The full reports end in
                // all.RPT and match none of these patterns, so the large first answers stay out of
                // the baseline, which should hold what a tick pushes.
                if (d.lengthValid && (d.path.find(".SRPT") != std::string::npos ||
                                      d.path.find("000001.RPT") != std::string::npos ||
                                      d.path.find("399001.RPT") != std::string::npos))
                    g_lastBodies[d.path] = std::string(d.body);
            }
        }
    }
}

struct LoadResult {
    bool ok = false;
    int clients = 0;
    double seconds = 0;
    double pushesPerSecond = 0;
    double mbPerSecond = 0;
    double serverCpuSeconds = 0;
    double ticks = 0;
};

// Runs one load measurement against a fresh service: connect and log in, subscribe, let the first
// answers pass, then take the difference of two readings of the counters and the service's CPU
// time. One thread serves all clients through poll. The result's ok stays false if the service
// does not start, a connection fails or a login is missing after 20 s.
LoadResult RunLoad(int clients, int seconds, int tickMs)
{
    LoadResult result;
    Child server = StartServer(tickMs);
    if (server.quotePort == 0) {
        std::fprintf(stderr, "could not start quorvex-demo-server\n");
        StopServer(server);
        return result;
    }
    std::vector<std::unique_ptr<Client>> cs;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.quotePort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint64_t sample = 0;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>();
        c->fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::fprintf(stderr, "connect failed: %s\n", std::strerror(errno));
            StopServer(server);
            return result;
        }
        // Switched after connect, so that connect itself still blocks until the connection stands
        // and its return value is final.
        fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
        char guest[32];
        std::snprintf(guest, sizeof guest, "~BENCH%07d~", i);
        SendPacket(c->fd, BuildLoginPacket(guest, "", 0));
        cs.push_back(std::move(c));
    }

    // One round over all clients: waits up to ms for input, then drains each socket with any
    // event. fds is built in the order of cs, so index i means the same client in both.
    auto pollAll = [&](int ms, bool inspectAll) {
        std::vector<pollfd> fds;
        for (auto& c : cs)
            fds.push_back({c->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), ms);
        for (size_t i = 0; i < cs.size(); ++i) {
            if (fds[i].revents != 0)
                Drain(*cs[i], inspectAll, sample);
        }
    };

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t loggedIn = 0;
    while (loggedIn < cs.size() && std::chrono::steady_clock::now() < until) {
        // Every frame is inspected here, since a login answer skipped by the sampling would leave
        // its client counted as not logged in.
        pollAll(100, true);
        loggedIn = 0;
        for (auto& c : cs)
            loggedIn += c->loggedIn;
    }
    if (loggedIn < cs.size()) {
        std::fprintf(stderr, "only %zu of %zu clients logged in\n", loggedIn, cs.size());
        StopServer(server);
        return result;
    }

    for (size_t i = 0; i < cs.size(); ++i) {
        char user[32];
        // Must produce the same name as the login above, for example ~BENCH0000007~ for client 7,
        // because the message paths below contain it.
        std::snprintf(user, sizeof user, "~BENCH%07zu~", i);
        std::string u = user;
        int fd = cs[i]->fd;
        SendPacket(fd, BuildNodeRequest(DT_NODE, "Root\\System\\Settings.xml"));
        for (const char* m : {"SH", "SZ"}) {
            std::string M = m;
            SendPacket(fd, BuildNodeRequest(DT_NODE, "Root\\" + M + "\\CodeTable\\" + M + ".cod"));
            SendPacket(fd, BuildNodeRequest(DT_NODE, "Root\\" + M + "\\HQ\\all.RPT"));
            SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\" + M + "\\HQ\\smallupdatepart.SRPT"));
        }
        SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SH\\HQ\\000001.RPT"));
        SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SZ\\HQ\\399001.RPT"));
        SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\PopMsg\\Quorvex.msg"));
        SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\PopMsg\\" + u + "\\System.msg"));
        SendPacket(fd, BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\PopMsg\\" + u + "\\TrackMsg.msg"));
        SendPacket(fd, BuildNodeRequest(DT_NODE, "Root\\PopMsg\\Action.msg"));
        SendPacket(fd, BuildNodeRequest(DT_NODE, "Root\\PopMsg\\Product.msg"));
    }
    // The first answers (code tables, full reports) are large; let them pass.
    auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < warm)
        pollAll(50, false);

    // Totals at the start of the measured window; logins, first answers and warm-up are subtracted
    // with them.
    uint64_t frames0 = 0, bytes0 = 0;
    for (auto& c : cs) {
        frames0 += c->frames;
        bytes0 += c->bytes;
    }
    double cpu0 = ProcessCpuSeconds(server.pid);
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
        pollAll(50, false);
    // The last poll can run past the planned end, so the rates use the time that really went by.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read before the sockets close, which keeps the cost of 200 disconnects out of the figure.
    double cpu1 = ProcessCpuSeconds(server.pid);
    uint64_t frames1 = 0, bytes1 = 0;
    for (auto& c : cs) {
        frames1 += c->frames;
        bytes1 += c->bytes;
    }

    for (auto& c : cs)
        close(c->fd);
    StopServer(server);

    result.ok = true;
    result.clients = clients;
    result.seconds = wall;
    result.pushesPerSecond = static_cast<double>(frames1 - frames0) / wall;
    result.mbPerSecond = static_cast<double>(bytes1 - bytes0) / wall / 1e6;
    result.serverCpuSeconds = cpu1 - cpu0;
    // Derived from the clock, not counted: 10 s at 100 ms make 100 ticks.
    result.ticks = wall * 1000.0 / tickMs;
    return result;
}

// The service with nobody connected: the market step alone, per tick.
double IdleCpuPerTick(int seconds, int tickMs)
{
    // A separate service instance, given one second to get through its start-up before the first
    // reading. 0.05 s of CPU over 5 s at 100 ms is 50 ticks, so 1 ms per tick.
    Child server = StartServer(tickMs);
    if (server.quotePort == 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu0 = ProcessCpuSeconds(server.pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = ProcessCpuSeconds(server.pid) - cpu0;
    StopServer(server);
    return cpu / (wall * 1000.0 / tickMs);
}

// Written by the encode benchmark and read by main after the benchmarks have run; in seconds.
double g_encodeSecondsPerTick = 0;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Baseline: encoding one tick's pushes once (node packet, zlib, frame), from the bodies the
// service really pushed.
void BM_EncodeOneTickOfPushes(benchmark::State& state)
{
    size_t bytes = 0;
    // CPU time, like the service's figure it is compared with (the machine may be busy).
    double t0 = ThreadCpuSeconds();
    int64_t n = 0;
    // The library may call this function several times with growing iteration counts. Each call
    // overwrites the global, so the last one's average remains. RunLoad must have filled
    // g_lastBodies before.
    for (auto _ : state) {
        for (const auto& [path, body] : g_lastBodies) {
            std::string frame;
            FramePacket(BuildNodeData(path, body), frame);
            bytes += frame.size();
            benchmark::DoNotOptimize(frame.data());
        }
        ++n;
    }
    g_encodeSecondsPerTick = (ThreadCpuSeconds() - t0) / static_cast<double>(std::max<int64_t>(n, 1));
    state.counters["frames_per_tick"] = static_cast<double>(g_lastBodies.size());
    state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(n, 1));
}
BENCHMARK(BM_EncodeOneTickOfPushes);

} // namespace

int main(int argc, char** argv)
{
    // A write to a pipe or socket whose other end is gone then returns an error instead of ending
    // the program. An ignored signal stays ignored across exec, so the service starts with the
    // same setting.
    signal(SIGPIPE, SIG_IGN);
    int clients = EnvInt("BENCH_CLIENTS", 200);
    int seconds = EnvInt("BENCH_SECONDS", 10);
    int tickMs = EnvInt("BENCH_TICK_MS", 100);

    // The idle run comes first and stops its service before the load run starts, so the two never
    // compete for the CPU. It lasts half the load time, but at least 3 s.
    double idlePerTick = IdleCpuPerTick(std::max(3, seconds / 2), tickMs);
    LoadResult load = RunLoad(clients, seconds, tickMs);
    if (!load.ok)
        return 1;
    // Without a sampled body the baseline would time an empty loop and the ratio below would mean
    // nothing.
    if (g_lastBodies.empty()) {
        std::fprintf(stderr, "no push was received\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Worked through: 2 s of CPU in a 10 s run with 100 ticks is 20 ms per tick and a share of
    // 0.2, or 1000 us per client per second for 200 clients. The share can pass 1 when several
    // threads are busy.
    double cpuPerTick = load.serverCpuSeconds / load.ticks;
    double cpuShare = load.serverCpuSeconds / load.seconds;
    std::printf("\nservice under load: %d clients, tick %d ms, %.1f s measured\n", load.clients, tickMs, load.seconds);
    std::printf("  pushes delivered      %.0f per second (%.1f MB/s)\n", load.pushesPerSecond, load.mbPerSecond);
    std::printf("  service CPU           %.1f%% of one core, %.1f us per client per second\n", cpuShare * 100.0,
                cpuShare * 1e6 / load.clients);
    std::printf("  service CPU per tick  %.0f us (market step, reports, framing, 200-way fan-out, reads)\n",
                cpuPerTick * 1e6);
    std::printf("  baseline: CPU to encode the tick's pushes once: %.0f us\n", g_encodeSecondsPerTick * 1e6);
    std::printf("  baseline: service CPU per tick with no client: %.0f us, so serving %d clients adds %.0f us "
                "per tick (%.1f us per client per tick)\n",
                idlePerTick * 1e6, load.clients, (cpuPerTick - idlePerTick) * 1e6,
                (cpuPerTick - idlePerTick) * 1e6 / load.clients);
    // With 20 ms per tick and 0.5 ms to encode once, the ratio is 40; encoding for each of 200
    // clients would take 100 ms, 5 times the whole tick.
    std::printf("  ratio service/encode-once: %.2f  (encoding for every client instead would cost %.0f us per tick, "
                "%.1fx the service's whole tick)\n",
                cpuPerTick / g_encodeSecondsPerTick, g_encodeSecondsPerTick * load.clients * 1e6,
                g_encodeSecondsPerTick * load.clients / cpuPerTick);
    return 0;
}
