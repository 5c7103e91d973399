#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "demo_server_fixture.h"
#include "diag_capture.h"
#include "ftp_server_fixture.h"
#include "platform/digest.h"
#include "platform/downloader.h"
#include "test_paths.h"

namespace {

// A file that no run of bytes repeats in, so a wrongly placed part shows.
std::string Payload(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

enum class Server { Ranged, NoRange, NoLength, FtpRest, FtpNoRest };

// The published file over HTTP (three demo services: honouring ranges, ignoring them, sending
// no length) and FTP (REST answered or refused).
class Downloads : public ::testing::Test {
protected:
    static constexpr size_t kSize = 300000;

    static void SetUpTestSuite()
    {
        s_files = new TempDir;
        s_payload = new std::string(Payload(kSize));
        WriteFile(s_files->File("f.bin"), *s_payload);
        s_ranged = new DemoServer({"--update-dir", s_files->path()});
        s_noRange = new DemoServer({"--update-dir", s_files->path(), "--no-range"});
        s_noLength = new DemoServer({"--update-dir", s_files->path(), "--no-content-length"});
        s_ftp = new FtpServer(s_files->path());
        s_ftpNoRest = new FtpServer(s_files->path(), FtpServer::Options::NoRest());
        s_started = s_ranged->Start() && s_noRange->Start() && s_noLength->Start() && s_ftp->Start() &&
                    s_ftpNoRest->Start();
    }

    static void TearDownTestSuite()
    {
        delete s_ranged;
        delete s_noRange;
        delete s_noLength;
        delete s_ftp;
        delete s_ftpNoRest;
        delete s_payload;
        delete s_files;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_started) << s_ranged->Error() << s_noRange->Error() << s_noLength->Error() << s_ftp->Error()
                               << s_ftpNoRest->Error();
    }

    static std::string Url(Server server, const std::string& name = "f.bin")
    {
        switch (server) {
        case Server::Ranged: return s_ranged->Domain() + "update/files/" + name;
        case Server::NoRange: return s_noRange->Domain() + "update/files/" + name;
        case Server::NoLength: return s_noLength->Domain() + "update/files/" + name;
        case Server::FtpRest: return s_ftp->Url(name);
        case Server::FtpNoRest: return s_ftpNoRest->Url(name);
        }
        return {};
    }

    static inline TempDir* s_files = nullptr;
    static inline std::string* s_payload = nullptr;
    static inline DemoServer* s_ranged = nullptr;
    static inline DemoServer* s_noRange = nullptr;
    static inline DemoServer* s_noLength = nullptr;
    static inline FtpServer* s_ftp = nullptr;
    static inline FtpServer* s_ftpNoRest = nullptr;
    static inline bool s_started = false;
};

} // namespace

TEST_F(Downloads, ResumeRulesOverHttpAndFtp)
{
    enum class Local { None, Partial, Complete, Larger, Huge };
    enum class Content { Whole, Empty };
    struct Case {
        const char* what;
        Server server;
        Local local;
        bool resume;
        DownloadOutcome outcome;
        Content content;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const std::string http = "“/update/files/f.bin”。";
    const std::string ftp = "“/f.bin”。";
    const Case cases[] = {
        {"fresh", Server::Ranged, Local::None, false, DownloadOutcome::Done, Content::Whole,
         {"重新下载" + http}, {"断点续传"}},
        {"partial, resumed with a range", Server::Ranged, Local::Partial, true, DownloadOutcome::Done,
         Content::Whole, {"断点续传" + http}, {"重新下载"}},
        {"partial, not resumed", Server::Ranged, Local::Partial, false, DownloadOutcome::Done, Content::Whole,
         {"重新下载" + http}, {"断点续传"}},
        {"complete: nothing sent", Server::Ranged, Local::Complete, true, DownloadOutcome::Kept,
         Content::Whole, {}, {"断点续传", "重新下载"}},
        {"larger than the remote file", Server::Ranged, Local::Larger, true, DownloadOutcome::Done,
         Content::Whole, {"重新下载" + http}, {"断点续传"}},
        {"4 GiB local file restarts", Server::Ranged, Local::Huge, true, DownloadOutcome::Done, Content::Whole,
         {"重新下载" + http}, {"断点续传"}},
        {"empty, resumed: fetched whole", Server::Ranged, Local::None, true, DownloadOutcome::Done,
         Content::Whole, {}, {"重新下载", "断点续传"}},
        {"server ignores the range", Server::NoRange, Local::Partial, true, DownloadOutcome::Done,
         Content::Whole, {"服务器不支持断点续传！", "重新下载" + http}, {"断点续传" + http}},
        {"server ignores the range, complete", Server::NoRange, Local::Complete, true, DownloadOutcome::Kept,
         Content::Whole, {}, {"重新下载"}},
        {"no length, not resumed", Server::NoLength, Local::None, false, DownloadOutcome::Done, Content::Whole,
         {"重新下载" + http}, {}},
        {"no length, empty, resumed: nothing to fetch", Server::NoLength, Local::None, true,
         DownloadOutcome::Kept, Content::Empty, {}, {"重新下载"}},
        {"no length, partial, resumed: restarted empty", Server::NoLength, Local::Partial, true,
         DownloadOutcome::Kept, Content::Empty, {"重新下载" + http}, {"断点续传"}},
        {"ftp fresh", Server::FtpRest, Local::None, false, DownloadOutcome::Done, Content::Whole,
         {"重新下载" + ftp, "200 Type set to: Binary.", "227 Entering passive mode", "226 "}, {"断点续传"}},
        {"ftp partial, REST answered 350", Server::FtpRest, Local::Partial, true, DownloadOutcome::Done,
         Content::Whole, {"断点续传" + ftp, "350 "}, {"重新下载"}},
        {"ftp complete", Server::FtpRest, Local::Complete, true, DownloadOutcome::Kept, Content::Whole, {},
         {"重新下载", "断点续传"}},
        {"ftp larger than the remote file", Server::FtpRest, Local::Larger, true, DownloadOutcome::Done,
         Content::Whole, {"重新下载" + ftp}, {"断点续传"}},
        {"ftp REST refused", Server::FtpNoRest, Local::Partial, true, DownloadOutcome::Done, Content::Whole,
         {"服务器不支持断点续传！", "重新下载" + ftp}, {"断点续传" + ftp}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.File("f.bin");
        switch (c.local) {
        case Local::None: break;
        case Local::Partial: WriteFile(target, s_payload->substr(0, 1000)); break;
        case Local::Complete: WriteFile(target, *s_payload); break;
        case Local::Larger: WriteFile(target, *s_payload + std::string(500, 'x')); break;
        case Local::Huge: {
            // Sparse: no 4 GiB are written.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, int64_t(1) << 32), 0);
            ::close(fd);
            break;
        }
        }
        DiagCapture log;
        DownloadRequest rq;
        rq.url = Url(c.server);
        rq.target = target;
        rq.resume = c.resume;
        rq.md5 = true;
        rq.sha256 = true;
        const DownloadResult r = Download(rq);
        EXPECT_EQ(r.outcome, c.outcome) << log.All();
        const std::string expected = c.content == Content::Whole ? *s_payload : std::string();
        EXPECT_EQ(FileSize(target), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(ReadFile(target) == expected);
        EXPECT_EQ(r.md5, DigestHex(Digest::Kind::Md5, expected));
        EXPECT_EQ(r.sha256, DigestHex(Digest::Kind::Sha256, expected));
        for (const auto& line : c.logged)
            EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
        for (const auto& line : c.notLogged)
            EXPECT_FALSE(log.Has(line)) << line << "\n" << log.All();
    }
}

TEST_F(Downloads, FailuresLeaveThePartialTargetAlone)
{
    struct Case {
        const char* what;
        std::string url;
        std::string logged;
    };
    const Case cases[] = {
        {"404 page", Url(Server::Ranged, "missing.bin"), "打开 HTTP 下载文件出错！"},
        {"404 page, server without ranges", Url(Server::NoRange, "missing.bin"), "打开 HTTP 下载文件出错！"},
        {"no such FTP file", Url(Server::FtpRest, "missing.bin"), "打开 FTP 下载文件出错！"},
        {"nothing listening", "http://127.0.0.1:1/f.bin", "出错！错误如下："},
        {"FTP, nothing listening", "ftp://127.0.0.1:1/f.bin", "打开 FTP 连接出错！"},
        {"unsupported scheme", "gopher://127.0.0.1/f.bin", "不支持的服务类型(0x0)！"},
        {"not an address", "f.bin", "分析下载地址“f.bin”出错！"},
        {"bad host", "http://[::1/f.bin", "分析下载地址"},
        {"missing local file", "file:///nonexistent/f.bin", "复制文件“/nonexistent/f.bin”失败！"},
    };
    for (const Case& c : cases) {
        for (bool resume : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (resume ? ", resumed" : ""));
            TempDir dir;
            const std::string target = dir.File("f.bin");
            WriteFile(target, "partial");
            DiagCapture log;
            EXPECT_FALSE(DownloadFile(c.url, target, {}, resume));
            EXPECT_EQ(ReadFile(target), "partial");
            EXPECT_TRUE(log.Has(c.logged)) << log.All();
        }
    }

    DiagCapture log;
    EXPECT_FALSE(DownloadFile("", "/tmp/x", {}, false));
    EXPECT_TRUE(log.Has("DownloadFile 参数错误！szFileURL = '', szTargetFile = '/tmp/x'"));
    EXPECT_FALSE(DownloadFile(Url(Server::Ranged), "/nonexistent/dir/f.bin", {}, false));
    EXPECT_TRUE(log.Has("创建目标文件“/nonexistent/dir/f.bin”出错！"));
    EXPECT_FALSE(DownloadFile("ftp://user:secret@127.0.0.1:1/f.bin", "/nonexistent/dir/f", {}, false));
    EXPECT_FALSE(log.Has("secret")) << log.All();

    // A cap on the target: a bigger file is refused on its announced length, a body found
    // bigger only while reading is cut at the cap; either way the target holds no more.
    TempDir dir;
    DownloadRequest rq;
    rq.url = Url(Server::Ranged);
    rq.target = dir.File("capped");
    rq.maxBytes = kSize - 1;
    log.Clear();
    EXPECT_EQ(Download(rq).outcome, DownloadOutcome::TooLarge);
    EXPECT_TRUE(log.Has("超过上限")) << log.All();
    EXPECT_EQ(std::filesystem::file_size(rq.target), 0u);
    rq.url = Url(Server::NoLength); // found out only while reading
    EXPECT_EQ(Download(rq).outcome, DownloadOutcome::TooLarge);
    EXPECT_LE(std::filesystem::file_size(rq.target), static_cast<uintmax_t>(kSize - 1));
    // A local file over the cap is refused before it is read.
    WriteFile(dir.File("big"), std::string(100, 'x'));
    rq.url = "file://" + dir.File("big");
    rq.maxBytes = 99;
    EXPECT_EQ(Download(rq).outcome, DownloadOutcome::TooLarge);
}

TEST_F(Downloads, LocalAddressesAreCopied)
{
    TempDir source;
    WriteFile(source.File("My File.dat"), *s_payload);
    TempDir dir;
    const std::string target = dir.File("copy.dat");
    WriteFile(target, "older and longer than nothing");
    DownloadRequest rq;
    rq.url = "file://" + source.path() + "/My%20File.dat";
    rq.target = target;
    rq.resume = true;
    rq.md5 = true;
    rq.sha256 = true;
    const DownloadResult r = Download(rq);
    EXPECT_EQ(r.outcome, DownloadOutcome::Done);
    EXPECT_TRUE(ReadFile(target) == *s_payload);
    EXPECT_EQ(r.md5, DigestHex(Digest::Kind::Md5, *s_payload));
    // Slashes and blanks at the ends go; the path stays one from the root.
    EXPECT_TRUE(DownloadFile("file:///" + source.path() + "/My%20File.dat/ ", dir.File("again"), {}, false));
    EXPECT_TRUE(ReadFile(dir.File("again")) == *s_payload);
}

TEST_F(Downloads, CutStalledAndStoppedTransfers)
{
    TempDir dir;
    const std::string target = dir.File("f.bin");

    // Cut off mid-file: true, the part kept; the next resumed download completes it.
    {
        DiagCapture log;
        ASSERT_TRUE(s_ranged->ControlOk("update-cut 120000"));
        DownloadRequest rq;
        rq.url = Url(Server::Ranged);
        rq.target = target;
        rq.resume = true;
        EXPECT_EQ(Download(rq).outcome, DownloadOutcome::CutShort) << log.All();
        EXPECT_EQ(FileSize(target), 120000);
        EXPECT_TRUE(DownloadFile(rq.url, target, {}, true));
        EXPECT_TRUE(log.Has("断点续传“/update/files/f.bin”。")) << log.All();
        EXPECT_TRUE(ReadFile(target) == *s_payload);
    }

    // A server that stops sending: the low-speed limit ends the transfer as an error, the part
    // received so far stays.
    {
        ::unlink(target.c_str());
        DiagCapture log;
        ASSERT_TRUE(s_ranged->ControlOk("update-stall 50000"));
        DownloadRequest rq;
        rq.url = Url(Server::Ranged);
        rq.target = target;
        rq.resume = true;
        rq.lowSpeedSeconds = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Download(rq).outcome, DownloadOutcome::Failed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(FileSize(target), 50000);
        EXPECT_TRUE(log.Has("出错！错误如下：")) << log.All();
    }

    // The owner's stop ends a transfer that waits for data, within about a second.
    for (Server server : {Server::Ranged, Server::FtpRest}) {
        ::unlink(target.c_str());
        if (server == Server::Ranged) {
            ASSERT_TRUE(s_ranged->ControlOk("update-stall 1000"));
        }
        std::atomic<bool> stop{false};
        DownloadRequest rq;
        rq.url = Url(server);
        rq.target = target;
        rq.resume = true;
        rq.stopRequested = [&stop] { return stop.load(); };
        if (server == Server::FtpRest)
            stop = true; // before anything: the FTP login is not even tried
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Download(rq).outcome, DownloadOutcome::Stopped);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        stopper.join();
    }
}

TEST_F(Downloads, FtpUploadThroughTheSameWrapper)
{
    TempDir root;
    FtpServer ftp(root.path(), FtpServer::Options::Account("dumps", "pw"));
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    TempDir local;
    WriteFile(local.File("Quorvex.dmp"), *s_payload);
    UploadRequest up;
    up.localPath = local.File("Quorvex.dmp");
    up.url = ftp.Url("Quorvex/DumpFile/Quorvex%5B4,%200,%200,%200(0)%5D.dmp");
    up.userName = "dumps";
    up.password = "pw";
    const std::string remote = root.path() + "/Quorvex/DumpFile/Quorvex[4, 0, 0, 0(0)].dmp";
    EXPECT_TRUE(UploadFile(up));
    EXPECT_TRUE(ReadFile(remote) == *s_payload);
    // A second upload of the same build replaces the first.
    WriteFile(local.File("Quorvex.dmp"), "second");
    EXPECT_TRUE(UploadFile(up));
    EXPECT_EQ(ReadFile(remote), "second");
    // The account's password may be anything, also in the address.
    UploadRequest inAddress = up;
    inAddress.userName.clear();
    inAddress.url = "ftp://dumps:pw@127.0.0.1:" + std::to_string(ftp.Port()) + "/again.dmp";
    EXPECT_TRUE(UploadFile(inAddress));
    EXPECT_EQ(ReadFile(root.File("again.dmp")), "second");
    // Anonymous users may not write; a wrong password is refused; a missing file is not sent.
    UploadRequest anonymous = up;
    anonymous.userName.clear();
    EXPECT_FALSE(UploadFile(anonymous));
    UploadRequest wrong = up;
    wrong.password = "wrong";
    DiagCapture log;
    EXPECT_FALSE(UploadFile(wrong));
    EXPECT_FALSE(log.Has("wrong")) << log.All();
    UploadRequest missing = up;
    missing.localPath = local.File("missing.dmp");
    EXPECT_FALSE(UploadFile(missing));
}
