// The update download of one 64 MiB file over loopback HTTP through the downloader as the
// verify step uses it (capped at the signed size, MD5 and SHA-256 of the whole file), against
// libcurl's own easy transfer of the same bytes to a file in the same run: bare, followed by
// the MD5 of the file, and followed by its MD5 and SHA-256. The resumed case (half the file on
// disk, the rest fetched with a range) is measured too.
//
// The server is a small sendfile loop on a thread of this process, so both sides read the same
// bytes from the same page cache at the same speed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include "platform/digest.h"
#include "platform/downloader.h"
#include "ratio_reporter.h"

namespace {

// 64 << 20 is 67,108,864 bytes. The type is signed 64-bit so that it mixes with off_t offsets and
// the iteration count without conversions to unsigned.
constexpr int64_t kSize = 64 << 20;

std::string g_dir;
std::string g_source;
std::string g_url;
// Both digests are hex text made by main while it writes the source file; every benchmark that
// checks a digest compares against them.
std::string g_expectedMd5;
std::string g_expectedSha256;

// HTTP/1.1 with Range, one request per connection.
class FileServer {
public:
    // sin_port stays 0 from the value initialisation, so the kernel picks a free port. The socket
    // is already listening when the thread starts, so a client may connect as soon as this returns
    // true: its connection waits in the backlog until Loop accepts it.
    bool Start(const std::string& path)
    {
        m_path = path;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0)
            return false;
        // Reads the address back, since only the kernel knows which port it chose.
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
        return true;
    }

    // The order matters: the flag is set before shutdown wakes the blocked accept4, so Loop sees
    // it and ends. The descriptor is closed only after the join, so its number cannot be reused
    // while the thread still accepts on it. A transfer in progress is finished or broken off
    // before the join returns.
    void Stop()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    uint16_t Port() const { return m_port; }

private:
    // Connections are served one after another on this thread; the next one waits until Serve has
    // returned.
    void Loop()
    {
        while (!m_stop) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            Serve(c);
            ::close(c);
        }
    }

    // The request path is not looked at: every request is answered with the file given to Start.
    void Serve(int c)
    {
        std::string request;
        char buf[4096];
        // The whole text gathered so far is searched each time, because the blank line that ends
        // the headers may be split between two reads.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        off_t first = 0;
        const size_t range = request.find("Range: bytes=");
        std::string head;
        if (range != std::string::npos) {
            // 13 is the length of "Range: bytes=", and atoll stops at the dash. "Range:
            // bytes=33554432-" gives first = 33554432, a Content-Range of
            // 33554432-67108863/67108864 and a Content-Length of 33554432. An end given in the
            // range is ignored: the reply runs to the end of the file.
            first = std::atoll(request.c_str() + range + 13);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                   std::to_string(st.st_size - 1) + "/" + std::to_string(st.st_size) + "\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        head += "Content-Length: " + std::to_string(st.st_size - first) + "\r\nConnection: close\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        // sendfile advances offset by what it sent, so a short count just leads to another round
        // for the rest. An error, such as a client that has gone, ends the loop.
        off_t offset = first;
        while (offset < st.st_size) {
            const ssize_t n = ::sendfile(c, fd, &offset, static_cast<size_t>(st.st_size - offset));
            if (n <= 0)
                break;
        }
        ::close(fd);
    }

    std::string m_path;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    // Set by the thread that calls Stop and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
};

// With no write callback set, libcurl writes the body to the FILE* with fwrite. Closing the file
// before returning flushes the stdio buffer, so a digest taken afterwards reads all the bytes, and
// the flush counts in the measured time.
void CurlEasyToFile(benchmark::State& state, const std::string& target)
{
    CURL* curl = curl_easy_init();
    FILE* f = std::fopen(target.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_URL, g_url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
    const CURLcode rc = curl_easy_perform(curl);
    std::fclose(f);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        state.SkipWithError("libcurl transfer failed");
}

void BM_CurlEasyToFile(benchmark::State& state)
{
    const std::string target = g_dir + "/baseline.bin";
    for (auto _ : state)
        CurlEasyToFile(state, target);
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_CurlEasyToFileThenMd5(benchmark::State& state)
{
    const std::string target = g_dir + "/baseline.bin";
    for (auto _ : state) {
        CurlEasyToFile(state, target);
        if (FileDigestHex(Digest::Kind::Md5, target) != g_expectedMd5)
            state.SkipWithError("wrong digest");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

// The digests are taken by two separate calls after the transfer, each going over the finished
// file.
void BM_CurlEasyToFileThenMd5AndSha256(benchmark::State& state)
{
    const std::string target = g_dir + "/baseline.bin";
    for (auto _ : state) {
        CurlEasyToFile(state, target);
        if (FileDigestHex(Digest::Kind::Md5, target) != g_expectedMd5 ||
            FileDigestHex(Digest::Kind::Sha256, target) != g_expectedSha256)
            state.SkipWithError("wrong digest");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Downloader(benchmark::State& state)
{
    const std::string target = g_dir + "/download.bin";
    for (auto _ : state) {
        DownloadRequest rq;
        rq.url = g_url;
        rq.target = target;
        // The previous iteration left its file under this name, so resuming is turned off to
        // measure a full transfer.
        rq.resume = false;
        rq.md5 = true;
        rq.sha256 = true;
        // The cap equals the file's exact size, so the transfer reaches the limit without going
        // over it.
        rq.maxBytes = kSize;
        const DownloadResult r = Download(rq);
        if (r.outcome != DownloadOutcome::Done || r.md5 != g_expectedMd5 || r.sha256 != g_expectedSha256)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

// Half the file is on disk from an earlier run: its digest is read back, the rest fetched.
void BM_DownloaderResumed(benchmark::State& state)
{
    const std::string target = g_dir + "/resumed.bin";
    for (auto _ : state) {
        // Preparing the half file is kept off the clock. O_TRUNC drops the complete file left by
        // the previous iteration, so each one starts from 33,554,432 bytes.
        state.PauseTiming();
        {
            const int in = ::open(g_source.c_str(), O_RDONLY);
            const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            off_t offset = 0;
            // The body is empty because sendfile itself moves offset forward; a result of 0 or
            // less ends the copy early.
            while (offset < kSize / 2 && ::sendfile(out, in, &offset, static_cast<size_t>(kSize / 2 - offset)) > 0) {
            }
            ::close(in);
            ::close(out);
        }
        state.ResumeTiming();
        DownloadRequest rq;
        rq.url = g_url;
        rq.target = target;
        rq.resume = true;
        rq.md5 = true;
        rq.sha256 = true;
        rq.maxBytes = kSize;
        const DownloadResult r = Download(rq);
        if (r.outcome != DownloadOutcome::Done || r.md5 != g_expectedMd5 || r.sha256 != g_expectedSha256)
            state.SkipWithError("resumed download failed");
    }
    // Counts the whole file although only half crosses the socket, so the rate is comparable with
    // the full downloads.
    state.SetBytesProcessed(state.iterations() * kSize);
}

// Wall time is used because the transfers wait on the server thread, whose work the benchmark
// thread's CPU time would not include.
BENCHMARK(BM_CurlEasyToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlEasyToFileThenMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlEasyToFileThenMd5AndSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DownloaderResumed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // An array rather than a pointer to a literal, because mkdtemp overwrites the X characters in
    // place.
    char dirTemplate[] = "/tmp/qv-bench-download-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr)
        return 1;
    g_dir = dirTemplate;
    g_source = g_dir + "/source.bin";
    {
        std::string block(1 << 20, '\0');
        // A fixed seed gives the same bytes in every run. Arithmetic wraps at 32 bits and the top
        // byte is taken: the first step gives 87628868, whose top byte is 5. x carries over from
        // block to block.
        uint32_t x = 12345;
        FILE* f = std::fopen(g_source.c_str(), "wb");
        Digest md5(Digest::Kind::Md5);
        Digest sha256(Digest::Kind::Sha256);
        // kSize is a multiple of the 1 MiB block, so 64 rounds write exactly kSize bytes.
        for (int64_t done = 0; done < kSize; done += static_cast<int64_t>(block.size())) {
            for (auto& c : block) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            std::fwrite(block.data(), 1, block.size(), f);
            md5.Update(block.data(), block.size());
            sha256.Update(block.data(), block.size());
        }
        std::fclose(f);
        g_expectedMd5 = md5.FinalHex();
        g_expectedSha256 = sha256.FinalHex();
    }
    // Done before the server thread exists, since libcurl's global setup is not guaranteed to be
    // thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FileServer server;
    if (!server.Start(g_source))
        return 1;
    g_url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/source.bin";

    RatioReporter reporter;
    const bool ran = RunBenchmarks(&argc, argv, reporter);
    server.Stop(); // its thread must be joined on every way out

    const double bare = reporter.Seconds("BM_CurlEasyToFile");
    const double withMd5 = reporter.Seconds("BM_CurlEasyToFileThenMd5");
    const double withBoth = reporter.Seconds("BM_CurlEasyToFileThenMd5AndSha256");
    const double ours = reporter.Seconds("BM_Downloader");
    const double resumed = reporter.Seconds("BM_DownloaderResumed");
    // Megabytes here are 10^6 bytes: 0.1 s for the file gives about 671 MB/s. A time of zero
    // yields 0 instead of a division by zero.
    auto mbs = [](double seconds) { return seconds > 0 ? kSize / seconds / 1e6 : 0.0; };
    // The ratio divides the baseline's time by the downloader's, which equals the ratio of their
    // speeds: 0.08 s against 0.10 s gives 0.80, and above 1 the downloader is faster.
    if (ours > 0 && withMd5 > 0)
        std::printf("BM_Downloader / BM_CurlEasyToFileThenMd5: %.3f (%.0f MB/s vs %.0f MB/s; goal >= 0.80)\n",
                    withMd5 / ours, mbs(ours), mbs(withMd5));
    if (ours > 0 && withBoth > 0)
        std::printf("BM_Downloader / BM_CurlEasyToFileThenMd5AndSha256: %.3f (%.0f MB/s vs %.0f MB/s, both digests)\n",
                    withBoth / ours, mbs(ours), mbs(withBoth));
    if (ours > 0 && bare > 0)
        std::printf("BM_Downloader / BM_CurlEasyToFile: %.3f (%.0f MB/s vs %.0f MB/s, the baseline without MD5)\n",
                    bare / ours, mbs(ours), mbs(bare));
    if (resumed > 0 && withMd5 > 0)
        std::printf("BM_DownloaderResumed / BM_CurlEasyToFileThenMd5: %.3f (%.0f MB/s of the whole file)\n",
                    withMd5 / resumed, mbs(resumed));

    // rmdir removes only an empty folder, so the files go first. With a benchmark filter some of
    // them were never made, and unlink then just fails.
    for (const char* name : {"/source.bin", "/baseline.bin", "/download.bin", "/resumed.bin"})
        ::unlink((g_dir + name).c_str());
    ::rmdir(g_dir.c_str());
    return ran ? 0 : 1;
}
