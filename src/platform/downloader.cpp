/*
 * Fetches a remote or local file into a target path, resuming a partial copy when asked, and
 * uploads files. Download lets ParseAddress pick the service, then calls CopyLocal, or
 * DownloadHttp or DownloadFtp with one open TargetFile. Those two run at most two rounds: a begin
 * callback, reached through DecidingSink, accepts or declines each transfer, and the second round
 * fetches the whole file after a resume did not work out. TargetFile holds the shared state:
 * length, bytes hashed, and the flags EndOf reads to tell why writing ended. Digests are collected
 * last.
 */
#include "platform/downloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include "platform/curl_transfer.h"
#include "platform/diag_log.h"
#include "platform/digest.h"

namespace {

// 4294967296. The 1 is widened before the shift, because shifting a 32-bit int by 32 is undefined.
constexpr int64_t k4GiB = int64_t(1) << 32;

// Kinds of address, as the log line of an unsupported one numbers them.
enum UrlService : unsigned {
    kServiceOther = 0,
    kServiceFtp = 1,
    kServiceHttp = 3,
    kServiceHttps = 4,
    kServiceFile = 5,
};

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through
// untouched.
std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// For file addresses and unsupported schemes objectPath stays empty, since ParseAddress returns
// before it asks for the path.
struct ParsedUrl {
    UrlService service = kServiceOther;
    std::string objectPath; // the path part, as written in the address
};

// The address split as libcurl's parser sees it; nothing when it cannot be parsed.
std::optional<ParsedUrl> ParseAddress(const std::string& url)
{
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return std::nullopt;
    const std::string scheme = LowerAscii(url.substr(0, sep));
    // A malformed scheme is a parse error, while a well-formed but unknown one such as "sftp"
    // comes back as kServiceOther, so the caller can log the two differently.
    for (char c : scheme) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    }
    ParsedUrl p;
    if (scheme == "file") {
        p.service = kServiceFile;
        return p;
    }
    if (scheme == "http")
        p.service = kServiceHttp;
    else if (scheme == "https")
        p.service = kServiceHttps;
    else if (scheme == "ftp")
        p.service = kServiceFtp;
    else
        return p; // other schemes are refused by the caller, after a successful parse

    CURLU* h = curl_url();
    if (h == nullptr)
        return std::nullopt;
    bool ok = curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* host = nullptr;
    // An address without a host is refused here, before a target file is opened for it.
    ok = ok && curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0';
    char* path = nullptr;
    if (ok && curl_url_get(h, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr)
        p.objectPath = path;
    // Both strings belong to libcurl's allocator and are freed on success and failure alike;
    // curl_free accepts null.
    curl_free(host);
    curl_free(path);
    curl_url_cleanup(h);
    if (!ok)
        return std::nullopt;
    return p;
}

// The target file: opened for reading and writing, created when missing, never truncated on
// opening. Writes go to the end of what it holds; the digests follow the bytes on disk and are
// computed beside the transfer.
class TargetFile {
public:
    TargetFile(bool md5, bool sha256, std::function<bool()> stopRequested = {})
        : m_stopRequested(std::move(stopRequested))
    {
        // Without a wanted digest m_digests stays null, no worker thread is started and Append
        // skips all hashing.
        if (md5 || sha256)
            m_digests = std::make_unique<BackgroundDigests>(md5, sha256);
    }
    ~TargetFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Open(const std::string& path)
    {
        // The descriptor is stored before the checks, so the destructor closes it even when Open
        // returns false. Read access is needed as well as write access because CatchUp reads back
        // what is already there.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        m_size = st.st_size;
        return true;
    }

    int64_t Size() const { return m_size; }
    // A write was refused because it would have grown the file past its cap.
    bool OverCap() const { return m_overCap; }
    // Hashing what was on disk was ended by the owner's stop.
    bool Stopped() const { return m_stopped; }

    bool Truncate()
    {
        if (::ftruncate(m_fd, 0) != 0)
            return false;
        m_size = 0;
        // The hashed count and the digests must go back to zero together with the length;
        // otherwise the next Append would hash new bytes on top of the old content.
        m_hashed = 0;
        if (m_digests)
            m_digests->Reset();
        return true;
    }

    bool Append(const char* data, size_t size, int64_t cap)
    {
        // The block is refused whole, before a byte is written: with a cap of 1000 and 900 bytes
        // on disk, a block of 200 leaves the file at 900. A cap of 0 means no limit.
        if (cap > 0 && m_size + static_cast<int64_t>(size) > cap) {
            m_overCap = true;
            return false;
        }
        // Bytes already on disk must enter the digests before the new ones, as a digest depends on
        // order. For a resumed file the first Append hashes the whole old part here; later calls
        // find nothing to do.
        if (m_digests && !CatchUp(m_size))
            return false;
        size_t done = 0;
        while (done < size) {
            // Writes at an explicit offset, so the descriptor's own position plays no part. A
            // short write goes round again for the rest; a return of 0 counts as failure, so the
            // loop cannot spin.
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, m_size + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        if (m_digests) {
            m_digests->Update(data, size);
            m_hashed += static_cast<int64_t>(size);
        }
        m_size += static_cast<int64_t>(size);
        return true;
    }

    // Digests of the whole file as it is now; false when the owner's stop ended the hashing.
    bool FinishDigests(DownloadResult& result)
    {
        if (!m_digests)
            return true;
        // CatchUp fails for a stop or a read error. Only the stop makes this return false; after a
        // read error the texts in result are left as they were.
        if (!CatchUp(m_size))
            return !m_stopped;
        result.md5 = m_digests->FinishMd5AndSha256(&result.sha256);
        return true;
    }

private:
    // Hashes what is on disk but not yet in the digests (a partial file being resumed or
    // kept), so the digests always cover the whole file. A large part takes seconds, so the
    // owner's stop is asked between blocks.
    bool CatchUp(int64_t upTo)
    {
        std::vector<char> block;
        while (m_hashed < upTo) {
            if (m_stopRequested && m_stopRequested()) {
                m_stopped = true;
                return false;
            }
            if (block.empty())
                block.resize(64 * 1024);
            // For a kept file of 150000 bytes, full reads take 65536, 65536 and 18928 bytes.
            const size_t want = static_cast<size_t>(std::min<int64_t>(upTo - m_hashed, static_cast<int64_t>(block.size())));
            const ssize_t n = ::pread(m_fd, block.data(), want, m_hashed);
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 means the file ends before upTo, so it has shrunk since its length was
            // taken; going on would loop for ever.
            if (n <= 0)
                return false;
            m_digests->Update(block.data(), static_cast<size_t>(n));
            m_hashed += n;
        }
        return true;
    }

    std::function<bool()> m_stopRequested;
    std::unique_ptr<BackgroundDigests> m_digests;
    int m_fd = -1;
    // Both the known length and the offset of the next write. It moves only after a whole block is
    // written.
    int64_t m_size = 0;
    // How many bytes from the start have been given to m_digests. It never exceeds m_size, and the
    // gap between them is what CatchUp closes.
    int64_t m_hashed = 0;
    bool m_overCap = false;
    bool m_stopped = false;
};

// A sink whose first answer is decided by the download's rules.
class DecidingSink final : public TransferSink {
public:
    DecidingSink(TargetFile& file, int64_t cap, std::function<bool(const TransferHead&)> begin)
        : m_file(file), m_cap(cap), m_begin(std::move(begin))
    {
    }
    // Returning false declines the transfer before any of the body is written; the reason is left
    // in variables the callback captured.
    bool Begin(const TransferHead& head) override { return m_begin(head); }
    bool Write(const char* data, size_t size) override { return m_file.Append(data, size, m_cap); }

private:
    // Held by reference, so the TargetFile must outlive the sink, which lives for one round.
    TargetFile& m_file;
    int64_t m_cap;
    std::function<bool(const TransferHead&)> m_begin;
};

TransferOptions BaseOptions(const DownloadRequest& rq, const char* protocols)
{
    TransferOptions o;
    o.url = rq.url;
    o.protocols = protocols;
    o.connectTimeoutMs = rq.connectTimeoutMs;
    o.lowSpeedSeconds = rq.lowSpeedSeconds;
    // Limits above 2147483647 ms (nearly 25 days) are cut to that value, because a plain cast
    // could turn them into something else entirely.
    o.totalTimeoutMs = static_cast<int32_t>(std::min<int64_t>(rq.totalTimeoutMs, INT32_MAX));
    o.maxBodyBytes = rq.maxBytes;
    o.stopRequested = rq.stopRequested;
    return o;
}

// A remote file announced larger than the target may hold: refused before a byte is written.
void LogTooLarge(const std::string& objectPath, int64_t remote, int64_t cap)
{
    DiagLogf("“%s”的长度 %lld 字节超过上限 %lld 字节，不予下载！\n", objectPath.c_str(),
             static_cast<long long>(remote), static_cast<long long>(cap));
}

void LogTransferError(const std::string& url, const TransferResult& r)
{
    std::string text = r.error.substr(0, 1024);
    if (r.code == TransferResult::Code::TooLarge && text.empty())
        text = "the file is larger than allowed";
    // The address is logged through RedactUrl, since it may carry a password.
    DiagLogf("下载文件“%s”出错！错误如下：\n%s\n", RedactUrl(url).c_str(), text.c_str());
}

// The end of a transfer that began: stop, cut or error.
DownloadOutcome EndOf(const DownloadRequest& rq, const TransferResult& r, const std::string& objectPath,
                      const TargetFile& file)
{
    using Code = TransferResult::Code;
    // The file's own flags come before the transfer's code. Append answers a stop, a reached cap
    // and a disk error with the same false, so the code alone cannot tell them apart.
    if (file.Stopped()) {
        DiagLogf("下载“%s”已停止。\n", objectPath.c_str());
        return DownloadOutcome::Stopped;
    }
    if (file.OverCap() || r.code == Code::TooLarge) {
        DiagLogf("“%s”的内容超过上限 %lld 字节，已截断！\n", objectPath.c_str(), static_cast<long long>(rq.maxBytes));
        return DownloadOutcome::TooLarge;
    }
    switch (r.code) {
    case Code::Ok:
        return DownloadOutcome::Done;
    case Code::Stopped:
        DiagLogf("下载“%s”已停止。\n", objectPath.c_str());
        return DownloadOutcome::Stopped;
    case Code::CutShort:
        DiagLogf("下载“%s”中途断开，本次收到 %lld 字节。\n", objectPath.c_str(),
                 static_cast<long long>(r.bodyBytes));
        return DownloadOutcome::CutShort;
    default:
        LogTransferError(rq.url, r);
        return DownloadOutcome::Failed;
    }
}

DownloadOutcome DownloadHttp(const DownloadRequest& rq, const std::string& objectPath, TargetFile& file)
{
    CurlTransfer curl;
    int64_t local = file.Size();
    bool resume = rq.resume;
    // Lives across both rounds: once set, the next accepted answer empties the target before it is
    // written.
    bool restart = !resume;
    bool sendRange = false;
    if (resume && local > 0) {
        if (local >= k4GiB)
            restart = true; // beyond what a resumed HTTP transfer may continue
        else
            sendRange = true;
    }

    // Only an answer to a range request can lead to Plan::Again. The second round sends no range,
    // so it cannot ask for a third.
    for (int round = 0; round < 2; ++round) {
        enum class Plan { Refuse, Transfer, Keep, Again, TooLarge } plan = Plan::Refuse;
        // Decides from the head alone what to do with the answer. Returning true lets the body be
        // appended to the file; returning false declines it, and plan tells the code after Get
        // why.
        auto begin = [&](const TransferHead& head) {
            const bool success = head.status >= 200 && head.status < 300;
            if (!success) {
                // With 1000 bytes on disk, a 416 that gives a total of 1000 means the file is
                // complete. A total of 800, or none, means the local copy does not match, and the
                // file is fetched again without a range.
                if (sendRange && head.status == 416) {
                    // The range starts at or past the end: complete, or longer than the remote file.
                    if (head.rangeTotal == local) {
                        plan = Plan::Keep;
                    } else {
                        restart = true;
                        plan = Plan::Again;
                    }
                } else {
                    plan = Plan::Refuse;
                }
                return false;
            }
            int64_t remote = std::max<int64_t>(0, head.contentLength);
            if (head.status == 206 && head.rangeTotal >= 0)
                remote = head.rangeTotal;
            // A partial answer's content length covers only the part being sent. With 600 bytes on
            // disk, a length of 400 and no total, remote is 400 but the finished file would have
            // 1000 bytes, and that is what the cap must be held against.
            const int64_t announced = head.status == 206 ? std::max(remote, local + std::max<int64_t>(0, head.contentLength))
                                                         : remote;
            if (rq.maxBytes > 0 && announced > rq.maxBytes) {
                LogTooLarge(objectPath, announced, rq.maxBytes);
                plan = Plan::TooLarge;
                return false;
            }
            if (sendRange) {
                // The part must begin exactly where the file ends, because Append writes there:
                // with 600 bytes on disk only a part starting at byte 600 fits.
                if (head.status == 206 && head.rangeFirst == local) {
                    DiagLogf("断点续传“%s”。\n", objectPath.c_str());
                    plan = Plan::Transfer;
                    return true;
                }
                if (head.status == 206) {
                    // A part other than the one asked for: of no use for this file.
                    DiagLog("服务器不支持断点续传！\n");
                    resume = false;
                    restart = true;
                    plan = Plan::Again;
                    return false;
                }
                // The whole file came back: the server ignores ranges.
                if (local < remote) {
                    // No second request is needed: this answer already carries the whole body,
                    // which is written once the target has been emptied below.
                    DiagLog("服务器不支持断点续传！\n");
                    resume = false;
                    restart = true;
                } else if (local == remote) {
                    // Equal lengths are taken to mean the same file; the contents are not
                    // compared.
                    plan = Plan::Keep;
                    return false;
                } else {
                    restart = true;
                }
            }
            if (restart) {
                DiagLogf("重新下载“%s”。\n", objectPath.c_str());
                // The old content is dropped only here, after a success status and the size check.
                // An error page or a failed connection therefore leaves a partial file to resume
                // later.
                if (!file.Truncate()) {
                    plan = Plan::Refuse;
                    return false;
                }
                local = 0;
            }
            if (resume && local == remote) {
                plan = Plan::Keep; // nothing left to fetch, as far as the server tells
                return false;
            }
            plan = Plan::Transfer;
            return true;
        };

        TransferOptions o = BaseOptions(rq, "http,https");
        // The range starts at the length on disk; 0 asks for the whole file.
        o.resumeFrom = sendRange ? local : 0;
        DecidingSink sink(file, rq.maxBytes, begin);
        const TransferResult r = curl.Get(o, &sink);

        // Covers only a refusal with nothing received. If the limit was hit in the middle of the
        // body, EndOf reports it instead.
        if (r.code == TransferResult::Code::TooLarge && r.bodyBytes == 0 && !file.OverCap()) {
            // libcurl refused the announced length before the body began.
            LogTooLarge(objectPath, r.remoteSize, rq.maxBytes);
            return DownloadOutcome::TooLarge;
        }
        if (r.code == TransferResult::Code::Declined) {
            if (plan == Plan::Keep)
                return DownloadOutcome::Kept;
            if (plan == Plan::TooLarge)
                return DownloadOutcome::TooLarge;
            if (plan == Plan::Again && round == 0) {
                // Both places that choose Plan::Again have set restart already, so dropping the
                // range is enough to make the next round a full download.
                sendRange = false;
                continue;
            }
            DiagLog("打开 HTTP 下载文件出错！\n");
            if (r.status != 0)
                DiagLogf("HTTP 状态 %ld\n", r.status);
            return DownloadOutcome::Failed;
        }
        return EndOf(rq, r, objectPath, file);
    }
    return DownloadOutcome::Failed;
}

DownloadOutcome DownloadFtp(const DownloadRequest& rq, const std::string& objectPath, TargetFile& file)
{
    using Code = TransferResult::Code;
    CurlTransfer curl;
    // The line is a string_view and need not end in a zero byte, so its length is passed along
    // with the pointer.
    auto reply = [](std::string_view line) { DiagLogf("%.*s\n", static_cast<int>(line.size()), line.data()); };

    // The remote size first (the same login serves the retrieval).
    TransferOptions probe = BaseOptions(rq, "ftp");
    // Asks for the size without a body, which is why this call can do without a sink.
    probe.sizeOnly = true;
    probe.ftpReply = reply;
    const TransferResult size = curl.Get(probe, nullptr);
    int64_t remote = 0;
    switch (size.code) {
    case Code::Ok:
        remote = std::max<int64_t>(0, size.remoteSize);
        break;
    case Code::NotFound:
        // No such file: nothing to resume against and nothing to fetch. The partial target
        // stays as it is and the download fails, as an HTTP error page does.
        DiagLog("打开 FTP 下载文件出错！\n");
        return DownloadOutcome::Failed;
    case Code::ConnectFailed:
        DiagLog("打开 FTP 连接出错！\n");
        DiagLogf("%s\n", size.error.c_str());
        return DownloadOutcome::Failed;
    case Code::Stopped:
        return DownloadOutcome::Stopped;
    default:
        LogTransferError(rq.url, size);
        return DownloadOutcome::Failed;
    }

    // Checked before the retrieval starts, so the target keeps its content when the remote file is
    // too large.
    if (rq.maxBytes > 0 && remote > rq.maxBytes) {
        LogTooLarge(objectPath, remote, rq.maxBytes);
        return DownloadOutcome::TooLarge;
    }
    int64_t local = file.Size();
    bool resume = rq.resume;
    bool restart = !resume;
    int64_t resumeFrom = 0;
    if (resume && local > 0) {
        // A target longer than the remote file cannot be its beginning, so it starts over. With
        // 300 bytes here and 1000 there the transfer resumes at 300. Equal lengths set neither
        // variable, and the loop returns Kept.
        if (remote < local)
            restart = true;
        else if (local < remote)
            resumeFrom = local;
    }

    for (int round = 0; round < 2; ++round) {
        if (restart) {
            DiagLogf("重新下载“%s”。\n", objectPath.c_str());
            local = 0;
            resumeFrom = 0;
        }
        if (resume && local == remote) {
            // Complete already, or nothing known to fetch after a restart.
            if (restart && !file.Truncate())
                return DownloadOutcome::Failed;
            return DownloadOutcome::Kept;
        }
        // Set when emptying the target fails, so that this local failure is reported as such
        // instead of going through EndOf.
        bool refused = false;
        auto begin = [&](const TransferHead&) {
            if (resumeFrom > 0) {
                DiagLogf("断点续传“%s”。\n", objectPath.c_str());
                return true;
            }
            // Reached only when starting from byte 0. Old content has to go first, because Append
            // would otherwise write behind it.
            if (file.Size() > 0 && !file.Truncate()) {
                refused = true;
                return false;
            }
            return true;
        };
        TransferOptions o = BaseOptions(rq, "ftp");
        o.resumeFrom = resumeFrom;
        o.ftpReply = reply;
        DecidingSink sink(file, rq.maxBytes, begin);
        const TransferResult r = curl.Get(o, &sink);
        // The server will not start in the middle. Clearing resume and setting restart makes the
        // second round begin at byte 0, where the callback empties the target.
        if (r.code == Code::RestRefused && round == 0) {
            DiagLog("服务器不支持断点续传！\n");
            resume = false;
            restart = true;
            continue;
        }
        // A second RestRefused ends here too, so there is no further retry.
        if (r.code == Code::NotFound || r.code == Code::RestRefused || refused) {
            DiagLog("打开 FTP 下载文件出错！\n");
            return DownloadOutcome::Failed;
        }
        if (r.code == Code::ConnectFailed) {
            DiagLog("打开 FTP 连接出错！\n");
            DiagLogf("%s\n", r.error.c_str());
            return DownloadOutcome::Failed;
        }
        return EndOf(rq, r, objectPath, file);
    }
    return DownloadOutcome::Failed;
}

// "file://" addresses: every "file://" goes, "%20" becomes a blank, slashes and blanks at both
// ends go, and what is left is a path from the root.
std::string LocalPathOf(const std::string& url)
{
    std::string path = url;
    for (size_t at; (at = path.find("file://")) != std::string::npos;)
        path.erase(at, 7);
    for (size_t at; (at = path.find("%20")) != std::string::npos;)
        path.replace(at, 3, " ");
    const size_t first = path.find_first_not_of("/ ");
    if (first == std::string::npos)
        return "/";
    const size_t last = path.find_last_not_of("/ ");
    return "/" + path.substr(first, last - first + 1);
}

// Copies the local file over the target (a whole new file, put in place in one step).
DownloadResult CopyLocal(const DownloadRequest& rq)
{
    DownloadResult result;
    const std::string source = LocalPathOf(rq.url);
    // Never blocking in open (a FIFO without a writer waits for ever, a device may): opened
    // without waiting, then taken only when it is a regular file.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) {
            ::close(in);
            DiagLogf("“%s”不是普通文件，不予复制！\n", source.c_str());
        }
        DiagLogf("复制文件“%s”失败！\n", source.c_str());
        return result;
    }
    // Tested on the descriptor already open, so the size belongs to the very file that is about to
    // be read.
    if (rq.maxBytes > 0 && st.st_size > rq.maxBytes) {
        ::close(in);
        LogTooLarge(source, st.st_size, rq.maxBytes);
        result.outcome = DownloadOutcome::TooLarge;
        return result;
    }
    // Placed beside the target so that the rename stays within one directory. Until that rename
    // the old target is untouched, and each failure or stop removes the temporary file.
    const std::string temp = rq.target + ".part";
    ::unlink(temp.c_str());
    bool ok = false;
    {
        // The inner scope closes the temporary file before it is renamed or removed below.
        TargetFile out(rq.md5, rq.sha256, rq.stopRequested);
        // Truncate matters when the unlink above failed and an older temporary file still has
        // content.
        ok = out.Open(temp) && out.Truncate();
        std::vector<char> block(64 * 1024);
        while (ok) {
            if (rq.stopRequested && rq.stopRequested()) {
                ::close(in);
                ::unlink(temp.c_str());
                result.outcome = DownloadOutcome::Stopped;
                return result;
            }
            const ssize_t n = ::read(in, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A read of 0 is the end of the source and a success; a negative one is an error,
                // and the partial copy is discarded.
                ok = n == 0;
                break;
            }
            ok = out.Append(block.data(), static_cast<size_t>(n), rq.maxBytes);
        }
        if (ok && !out.FinishDigests(result)) {
            ::close(in);
            ::unlink(temp.c_str());
            result.outcome = DownloadOutcome::Stopped;
            return result;
        }
        if (out.OverCap()) {
            // It grew while it was read.
            ::close(in);
            ::unlink(temp.c_str());
            LogTooLarge(source, st.st_size, rq.maxBytes);
            result.outcome = DownloadOutcome::TooLarge;
            return result;
        }
    }
    ::close(in);
    if (ok && ::rename(temp.c_str(), rq.target.c_str()) == 0) {
        result.outcome = DownloadOutcome::Done;
        return result;
    }
    ::unlink(temp.c_str());
    // The digests may be filled in already when the rename fails; they must not describe a file
    // that was never put in place.
    result.md5.clear();
    result.sha256.clear();
    DiagLogf("复制文件“%s”失败！\n", source.c_str());
    return result;
}

} // namespace

std::string RedactUrl(const std::string& url)
{
    const size_t sep = url.find("://");
    if (sep == std::string::npos)
        return url;
    const size_t authority = sep + 3;
    const size_t end = url.find_first_of("/?#", authority);
    // Takes the last '@' before the path, query or fragment, so a password that contains '@' is
    // hidden whole, and an '@' inside the path is not mistaken for the end of the login.
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < authority)
        return url;
    const size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

DownloadResult Download(const DownloadRequest& rq)
{
    DownloadResult result;
    if (rq.url.empty() || rq.target.empty()) {
        DiagLogf("DownloadFile 参数错误！szFileURL = '%s', szTargetFile = '%s'\n",
                 RedactUrl(rq.url).c_str(), rq.target.c_str());
        return result;
    }
    const std::optional<ParsedUrl> parsed = ParseAddress(rq.url);
    if (!parsed) {
        DiagLogf("分析下载地址“%s”出错！\n", RedactUrl(rq.url).c_str());
        return result;
    }
    switch (parsed->service) {
    case kServiceFile:
        // Local files take their own way before a TargetFile is opened on rq.target, since
        // CopyLocal replaces the target by renaming.
        return CopyLocal(rq);
    case kServiceHttp:
    case kServiceHttps:
    case kServiceFtp:
        break;
    default:
        DiagLogf("不支持的服务类型(0x%x)！\n", static_cast<unsigned>(parsed->service));
        return result;
    }

    TargetFile file(rq.md5, rq.sha256, rq.stopRequested);
    if (!file.Open(rq.target)) {
        DiagLogf("创建目标文件“%s”出错！\n", rq.target.c_str());
        return result;
    }
    result.outcome = parsed->service == kServiceFtp ? DownloadFtp(rq, parsed->objectPath, file)
                                                    : DownloadHttp(rq, parsed->objectPath, file);
    // Hashes whatever the transfer did not: a file that was kept unchanged is read in full here,
    // which can take a while and can still be stopped. A stop at this point turns the success into
    // Stopped, without digests.
    if (result.Ok() && !file.FinishDigests(result)) {
        DiagLogf("下载“%s”已停止。\n", parsed->objectPath.c_str());
        result.outcome = DownloadOutcome::Stopped;
        result.md5.clear();
        result.sha256.clear();
    }
    return result;
}

bool DownloadFile(const std::string& fileUrl, const std::string& targetFile,
                  const std::function<bool()>& stopRequested, bool resume)
{
    // The fields not set here keep the defaults of DownloadRequest.
    DownloadRequest rq;
    rq.url = fileUrl;
    rq.target = targetFile;
    rq.resume = resume;
    rq.stopRequested = stopRequested;
    return Download(rq).Ok();
}

bool UploadFile(const UploadRequest& rq, std::string* error)
{
    TransferOptions o;
    o.url = rq.url;
    o.userName = rq.userName;
    o.password = rq.password;
    o.protocols = "ftp,http,https";
    o.connectTimeoutMs = rq.connectTimeoutMs;
    o.lowSpeedSeconds = rq.lowSpeedSeconds;
    o.totalTimeoutMs = rq.totalTimeoutMs;
    o.stopRequested = rq.stopRequested;
    o.ftpActive = rq.ftpActive;
    o.createMissingFolders = rq.createMissingFolders;
    o.ftpReply = [](std::string_view line) { DiagLogf("%.*s\n", static_cast<int>(line.size()), line.data()); };
    CurlTransfer curl;
    // An open descriptor takes precedence over the path, which is then passed along with it; a
    // negative localFd means the file is given by path alone.
    const TransferResult r = rq.localFd >= 0 ? curl.PutFile(o, rq.localFd, rq.localPath) : curl.PutFile(o, rq.localPath);
    // The caller's text is written only on failure and in full, while the log line is cut to 1024
    // bytes.
    if (!r.Ok() && error != nullptr)
        *error = r.error;
    if (!r.Ok())
        DiagLogf("上传文件“%s”出错！错误如下：\n%s\n", rq.localPath.c_str(), r.error.substr(0, 1024).c_str());
    return r.Ok();
}
