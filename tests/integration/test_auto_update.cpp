#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include "core/messages.h"
#include "demo_server_fixture.h"
#include "diag_capture.h"
#include "ftp_server_fixture.h"
#include "platform/digest.h"
#include "platform/program_folder.h"
#include "test_paths.h"
#include "update/auto_update.h"
#include "update/installer_script.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string Md5(const std::string& bytes)
{
    return DigestHex(Digest::Kind::Md5, bytes);
}

// Receives what the update thread posts to the main window.
class FakeMainWindow final : public MessageReceiver {
public:
    int newVersion = 0;

protected:
    void OnMessage(const PostedMessage& msg) override
    {
        if (msg.id() == WMU_NEW_VERSION)
            ++newVersion;
    }
};

// Files named in the download folder, apart from the list and its signature.
std::vector<std::string> DownloadedNames(const std::string& downloadDir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloadDir, ec)) {
        const std::string n = e.path().filename().string();
        if (n != "UpdateList.xml" && n != "UpdateList.xml.sig")
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A program folder whose "quorvex" carries this build's version block (4.0.0.0), and a
// folder of published files.
class AutoUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_program.path().empty());
        fs::create_symlink(ExecutablePath(), m_program.File("quorvex"));
        WriteFile(m_program.File("Settings.xml"), "<Settings/>");
        WriteFile(m_files.File("a.bin"), m_a);
        WriteFile(m_files.File("b.so"), m_b);
    }

    std::shared_ptr<CAutoUpdate> MakeUpdate(const DemoServer& server, QObject* main = nullptr)
    {
        auto update = std::make_shared<CAutoUpdate>(main);
        update->SetListUrl(server.Domain() + "update/UpdateList.xml");
        update->SetTransferLimits(5000, 5);
        return update;
    }

    std::string Download(const std::string& name) const { return m_program.path() + "/Download/" + name; }

    TempDir m_program;
    TempDir m_files;
    ScopedEnv m_env{"QUORVEX_PROGRAM_DIR", m_program.path()};
    const std::string m_a = Bytes(200000, 1);
    const std::string m_b = Bytes(10000, 2);
};

} // namespace

TEST_F(AutoUpdateTest, DownloadsVerifiesHandsOnAndAnnounces)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    FakeMainWindow main;
    DiagCapture log;

    auto update = MakeUpdate(server, &main);
    std::vector<VerifiedUpdateFile> handed;
    int installerCalls = 0;
    update->SetInstallerWriter([&](const CAutoUpdate& u, const std::vector<VerifiedUpdateFile>& files) {
        ++installerCalls;
        handed = files;
        const std::string script = u.DownloadDir() + kInstallerScriptName;
        WriteFile(script, "#!/bin/sh\n");
        return script;
    });
    std::atomic<int> finished{-1};
    update->SetFinishedHandler([&](const UpdateRunReport& r) { finished = static_cast<int>(r.result); });
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000)) << log.All();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(finished, static_cast<int>(UpdateRunReport::Result::Downloaded)) << log.All();
    ASSERT_EQ(installerCalls, 1);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].item.Name, "a.bin"); // list order
    EXPECT_EQ(handed[1].item.Name, "b.so");
    EXPECT_EQ(handed[0].path, Download("a.bin"));
    EXPECT_TRUE(ReadFile(Download("a.bin")) == m_a);
    EXPECT_TRUE(ReadFile(Download("b.so")) == m_b);
    EXPECT_EQ(update->BatchFile(), Download("Update.sh"));
    EXPECT_TRUE(update->UpdateReady());
    EXPECT_EQ(main.newVersion, 1);
    EXPECT_EQ(update->GetVersionText(), "目前的版本：4.0.0.0        最新的版本：4.0.0.1");
    for (const char* line : {"网上有新版本可以下载。\n", "正在下载文件...\n", "新版本已下载成功。\n", "自动更新已完成。\n"})
        EXPECT_TRUE(log.Has(line)) << line << log.All();

    // Declined: the list, its signature and the installer go, the files stay.
    update->CancelUpdate();
    EXPECT_EQ(update->BatchFile(), "");
    EXPECT_FALSE(fs::exists(Download("UpdateList.xml")));
    EXPECT_FALSE(fs::exists(Download("UpdateList.xml.sig")));
    EXPECT_FALSE(fs::exists(Download("Update.sh")));
    EXPECT_EQ(DownloadedNames(m_program.path() + "/Download"), (std::vector<std::string>{"a.bin", "b.so"}));

    // The next run finds the files complete and fetches nothing of them again.
    log.Clear();
    auto again = MakeUpdate(server);
    ASSERT_TRUE(again->CheckForUpdate());
    EXPECT_TRUE(again->DownloadUpdate());
    EXPECT_FALSE(log.Has("重新下载“/update/files/")) << log.All();
    EXPECT_FALSE(log.Has("断点续传")) << log.All();
    // Without an installer writer (the headless client) nothing is prepared to install.
    EXPECT_EQ(again->BatchFile(), "");
}

TEST_F(AutoUpdateTest, VersionCompareAndBusyPeriod)
{
    // The busy period covers the whole day and the release is today: only the draw decides.
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.0", "--update-busy",
                       "00:00:00-23:59:59", "--update-rate", "5", "--update-level", "3"});
    ASSERT_TRUE(server.Start()) << server.Error();
    DiagCapture log;
    auto update = MakeUpdate(server);
    update->SetRandomSource([] { return 7u; });

    for (const char* version : {"4.0.0.0", "4.0", "3.99.0.0", "4.65536.0.0"}) {
        ASSERT_TRUE(server.ControlOk(std::string("update-version ") + version));
        EXPECT_FALSE(update->CheckForUpdate()) << version;
    }
    EXPECT_FALSE(log.Has("网上有新版本可以下载")) << log.All();

    ASSERT_TRUE(server.ControlOk("update-version 4.0.0.1"));
    EXPECT_FALSE(update->CheckForUpdate());
    EXPECT_TRUE(log.Has("网上有新版本可以下载。网络繁忙时段暂缓升级！\n")) << log.All();
    update->SetRandomSource([] { return 10u; }); // 10 % 5 == 0: this client updates now
    EXPECT_TRUE(update->CheckForUpdate());
    EXPECT_EQ(update->Items().size(), 2u);

    update->SetListUrl("");
    log.Clear();
    EXPECT_FALSE(update->CheckForUpdate());
    EXPECT_TRUE(log.Has("UpdateList 为空！\n"));
}

TEST_F(AutoUpdateTest, HostileListsDownloadNothingTheyName)
{
    const std::string listFile = m_files.File("list.xml");
    WriteFile(listFile, "<UpdateItems/>");
    DemoServer server({"--update-dir", m_files.path(), "--update-list", listFile});
    ASSERT_TRUE(server.Start()) << server.Error();

    auto head = [](const std::string& attributes) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateItems " + attributes + ">\n";
    };
    const std::string newer = head("Check=\"quorvex\" Version=\"4.0.0.1\"");
    auto item = [](const std::string& name, const std::string& file, const std::string& md,
                   const std::string& extra = "") {
        return "  <UpdateItem Name=\"" + name + "\" URL=\"{files}" + file + "\" MD=\"" + md + "\" " + extra + "/>\n";
    };
    const std::string goodA = item("a.bin", "a.bin", Md5(m_a));
    const std::string end = "</UpdateItems>\n";

    enum class Expect { CheckFails, DownloadFails, Installs };
    struct Case {
        std::string what;
        std::string list;
        Expect expect;
        std::string logged;
    };
    std::vector<Case> cases;
    const char* badNames[] = {"", ".", "..", "-rf", "a/b.bin", "..\\a.bin", "a&quot;b", "a&amp;b", "a|b", "a&lt;b",
                              "a&gt;b", "a^b", "a%b", "a'b", "a`b", "a$b", "a&#10;b", "a&#9;b", "Update.sh", "Update.log",
                              "UpdateList.xml", "UpdateList.xml.sig"};
    for (const char* name : badNames)
        cases.push_back({std::string("name ") + name, newer + goodA + item(name, "b.so", Md5(m_b)) + end,
                         Expect::DownloadFails, "不合法！停止下载。"});
    cases.push_back({"MD5 wrong three times", newer + item("a.bin", "a.bin", Md5("other")) + end,
                     Expect::DownloadFails, "下载文件“a.bin”失败过多！停止下载。"});
    cases.push_back({"no MD", newer + "<UpdateItem Name=\"a.bin\" URL=\"{files}a.bin\"/>" + end, Expect::DownloadFails,
                     "失败过多"});
    cases.push_back({"no URL", newer + "<UpdateItem Name=\"a.bin\" MD=\"" + Md5(m_a) + "\"/>" + end,
                     Expect::DownloadFails, "DownloadFile 参数错误！"});
    cases.push_back({"error page", newer + item("a.bin", "missing.bin", Md5(m_a)) + end, Expect::DownloadFails,
                     "打开 HTTP 下载文件出错！"});
    cases.push_back({"SHA-256 wrong", newer + item("a.bin", "a.bin", Md5(m_a), "SHA256=\"" + std::string(64, '0') + "\"") + end,
                     Expect::DownloadFails, "失败过多"});
    cases.push_back({"SHA-256 right, MD5 in capitals",
                     newer + item("a.bin", "a.bin", QString::fromStdString(Md5(m_a)).toUpper().toStdString(),
                                  "SHA256=\"" + DigestHex(Digest::Kind::Sha256, m_a) + "\"") + end,
                     Expect::Installs, ""});
    cases.push_back({"no items, newer version", newer + end, Expect::Installs, ""});
    cases.push_back({"no Check", head("Version=\"4.0.0.1\"") + goodA + end, Expect::CheckFails, "的版本信息失败！"});
    cases.push_back({"Check outside the program folder", head("Check=\"../quorvex\" Version=\"4.0.0.1\"") + goodA + end,
                     Expect::CheckFails, "的版本信息失败！"});
    cases.push_back({"Check without a version block", head("Check=\"Settings.xml\" Version=\"4.0.0.1\"") + goodA + end,
                     Expect::CheckFails, "的版本信息失败！"});
    cases.push_back({"no Version", head("Check=\"quorvex\"") + goodA + end, Expect::CheckFails, ""});
    cases.push_back({"no UpdateItems", "<Items Check=\"quorvex\" Version=\"4.0.0.1\"/>", Expect::CheckFails,
                     "更新列表文件缺少 UpdateItems 节点！"});
    cases.push_back({"not XML", newer + goodA, Expect::CheckFails, "打开文件“"});
    cases.push_back({"huge list", newer + goodA + "<!--" + std::string(2 << 20, 'x') + "-->" + end,
                     Expect::CheckFails, "下载文件“"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(m_program.path() + "/Download", ec);
        WriteFile(listFile, c.list);
        DiagCapture log;
        auto update = MakeUpdate(server);
        int installerCalls = 0;
        update->SetInstallerWriter([&](const CAutoUpdate&, const std::vector<VerifiedUpdateFile>&) {
            ++installerCalls;
            return std::string("installer");
        });
        const bool due = update->CheckForUpdate();
        EXPECT_EQ(due, c.expect != Expect::CheckFails) << log.All();
        if (due) {
            EXPECT_EQ(update->DownloadUpdate(), c.expect == Expect::Installs) << log.All();
        }
        EXPECT_EQ(installerCalls, c.expect == Expect::Installs ? 1 : 0);
        EXPECT_EQ(update->BatchFile(), c.expect == Expect::Installs ? "installer" : "");
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Has(c.logged)) << log.All();
        }
        // Nothing lands outside the download folder, and a bad name fetches nothing for itself.
        for (const auto& name : DownloadedNames(m_program.path() + "/Download")) {
            EXPECT_TRUE(name == "a.bin") << name;
        }
        EXPECT_EQ(DownloadedNames(m_program.path()), (std::vector<std::string>{"Download", "Settings.xml", "quorvex"}));
        if (c.what == "MD5 wrong three times") {
            EXPECT_EQ(log.Count("下载文件“a.bin”验证失败！重新下载文件。"), 3) << log.All();
        }
        if (c.what == "error page") {
            EXPECT_EQ(log.Count("打开 HTTP 下载文件出错！"), 1) << log.All(); // no second attempt
        }
    }

    // Unsigned, badly signed, signed for another list, or signed by another key: nothing is
    // even compared.
    WriteFile(listFile, newer + goodA + end);
    struct Signature {
        const char* mode;
        const char* key;
        const char* logged;
    } signatures[] = {
        {"none", nullptr, "没有签名，不予更新！"},
        {"bad", nullptr, "签名无效，不予更新！"},
        {"other", nullptr, "签名无效，不予更新！"},
        {"dev", "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=", "签名无效，不予更新！"},
        {"dev", nullptr, nullptr},
    };
    for (const auto& s : signatures) {
        SCOPED_TRACE(s.mode);
        ASSERT_TRUE(server.ControlOk(std::string("update-sign ") + s.mode));
        DiagCapture log;
        auto update = MakeUpdate(server);
        if (s.key != nullptr)
            update->SetPublicKey(s.key);
        EXPECT_EQ(update->CheckForUpdate(), s.logged == nullptr) << log.All();
        if (s.logged != nullptr) {
            EXPECT_TRUE(log.Has(s.logged)) << log.All();
            EXPECT_TRUE(update->Items().empty());
        }
    }
}

TEST_F(AutoUpdateTest, AttemptsResumeAcrossCutsAndServers)
{
    TempDir ftpRoot;
    WriteFile(ftpRoot.File("b.so"), m_b);
    FtpServer ftp(ftpRoot.path(), FtpServer::Options::NoRest());
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    WriteFile(m_files.File("c.dat"), "local copy");
    const std::string listFile = m_files.File("list.xml");
    WriteFile(listFile, "<?xml version=\"1.0\"?>\n<UpdateItems Check=\"quorvex\" Version=\"4.0.0.1\">\n"
                        "<UpdateItem Name=\"a.bin\" URL=\"{files}a.bin\" MD=\"" + Md5(m_a) + "\"/>\n"
                        "<UpdateItem Name=\"b.so\" URL=\"" + ftp.Url("b.so") + "\" MD=\"" + Md5(m_b) + "\"/>\n"
                        "<UpdateItem Name=\"c.dat\" URL=\"file://" + m_files.File("c.dat") + "\" MD=\"" +
                        Md5("local copy") + "\"/>\n</UpdateItems>\n");

    for (bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "cut mid-file" : "no Content-Length");
        std::vector<std::string> args = {"--update-dir", m_files.path(), "--update-list", listFile};
        if (!withLength)
            args.push_back("--no-content-length");
        DemoServer server(args);
        ASSERT_TRUE(server.Start()) << server.Error();
        std::error_code ec;
        fs::remove_all(m_program.path() + "/Download", ec);
        if (withLength) {
            ASSERT_TRUE(server.ControlOk("update-cut 70000"));
        }
        // Without a length the two resuming attempts find nothing to fetch for the empty
        // target; the third fetches the file whole.
        DiagCapture log;
        auto update = MakeUpdate(server);
        ASSERT_TRUE(update->CheckForUpdate()) << log.All();
        EXPECT_TRUE(update->DownloadUpdate()) << log.All();
        EXPECT_TRUE(ReadFile(Download("a.bin")) == m_a);
        EXPECT_TRUE(ReadFile(Download("b.so")) == m_b);
        EXPECT_EQ(ReadFile(Download("c.dat")), "local copy");
        if (withLength) {
            EXPECT_EQ(log.Count("下载文件“a.bin”验证失败！重新下载文件。"), 1) << log.All();
            EXPECT_TRUE(log.Has("断点续传“/update/files/a.bin”。")) << log.All();
        } else {
            EXPECT_EQ(log.Count("下载文件“a.bin”验证失败！重新下载文件。"), 2) << log.All();
        }
    }

    // The FTP server refuses REST: a partial file there is fetched again from its start.
    std::error_code ec;
    fs::remove_all(m_program.path() + "/Download", ec);
    fs::create_directories(m_program.path() + "/Download");
    WriteFile(Download("b.so"), m_b.substr(0, 100));
    DemoServer server({"--update-dir", m_files.path(), "--update-list", listFile});
    ASSERT_TRUE(server.Start()) << server.Error();
    DiagCapture log;
    auto update = MakeUpdate(server);
    ASSERT_TRUE(update->CheckForUpdate());
    EXPECT_TRUE(update->DownloadUpdate()) << log.All();
    EXPECT_TRUE(log.Has("服务器不支持断点续传！")) << log.All();
    EXPECT_TRUE(ReadFile(Download("b.so")) == m_b);
}

TEST_F(AutoUpdateTest, AStopFailsTheStepAndLeavesNoInstaller)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.ControlOk("update-stall 1000"));
    FakeMainWindow main;
    DiagCapture log;
    auto update = MakeUpdate(server, &main);
    update->SetTransferLimits(5000, 60); // only the stop may end the stalled transfer
    int installerCalls = 0;
    update->SetInstallerWriter([&](const CAutoUpdate&, const std::vector<VerifiedUpdateFile>&) {
        ++installerCalls;
        return std::string("installer");
    });
    std::atomic<int> finished{-1};
    update->SetFinishedHandler([&](const UpdateRunReport& r) { finished = static_cast<int>(r.result); });
    ASSERT_TRUE(update->Start());

    // Wait until the first file has begun to arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::file_size(Download("a.bin"), ec) >= 1000 && !ec)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fs::file_size(Download("a.bin")), 1000u) << log.All();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(update->Stop(3000), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(installerCalls, 0);
    EXPECT_EQ(update->BatchFile(), "");
    EXPECT_FALSE(update->UpdateReady());
    EXPECT_EQ(main.newVersion, 0);
    EXPECT_EQ(finished, static_cast<int>(UpdateRunReport::Result::DownloadFailed));
    EXPECT_TRUE(log.Has("新版本下载失败！\n")) << log.All();
    EXPECT_FALSE(fs::exists(Download("b.so")));
}

// Without an accept nothing is installed: when the update object goes, the real installer
// script and the list go with it, and the verified downloads stay for a later run.
TEST_F(AutoUpdateTest, AnUpdateNotAcceptedIsNotInstalledAtExit)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    FakeMainWindow main;
    DiagCapture log;
    {
        auto update = MakeUpdate(server, &main);
        update->SetInstallerWriter(&WriteInstallerScript);
        ASSERT_TRUE(update->Start());
        ASSERT_TRUE(update->Wait(30000)) << log.All();
        ASSERT_EQ(update->BatchFile(), Download("Update.sh")) << log.All();
        const std::string script = ReadFile(Download("Update.sh"));
        EXPECT_NE(script.find("\npid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << script;
        EXPECT_TRUE(update->UpdateReady());
        EXPECT_FALSE(update->UpdateAccepted());
    }
    EXPECT_FALSE(log.Has("运行更新批处理程序。"));
    EXPECT_FALSE(fs::exists(Download("Update.sh")));
    EXPECT_FALSE(fs::exists(Download("UpdateList.xml")));
    EXPECT_TRUE(ReadFile(Download("a.bin")) == m_a);
    EXPECT_TRUE(ReadFile(Download("b.so")) == m_b);
}

// An installer that cannot be written fails the update: nothing is announced.
TEST_F(AutoUpdateTest, AnInstallerThatCannotBeWrittenAnnouncesNothing)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    fs::create_directories(Download("Update.sh")); // a folder where the script would go
    FakeMainWindow main;
    DiagCapture log;
    auto update = MakeUpdate(server, &main);
    update->SetInstallerWriter(&WriteInstallerScript);
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000)) << log.All();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.Has("创建更新批处理文件“" + Download("Update.sh") + "”失败！\n")) << log.All();
    EXPECT_TRUE(log.Has("新版本下载失败！\n")) << log.All();
    EXPECT_EQ(update->BatchFile(), "");
    EXPECT_FALSE(update->UpdateReady());
    EXPECT_EQ(main.newVersion, 0);
}

// A system-wide install (the package's marker beside the program) never updates itself: the
// list is not even fetched, and the log and the report say why.
TEST_F(AutoUpdateTest, ASystemWideInstallFetchesNothing)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    TempDir install;
    WriteFile(install.File(kSystemInstallMarker), "");
    const ProgramFolderChoice choice = ChooseProgramFolder(install.path());
    ASSERT_TRUE(choice.systemInstall);
    DiagCapture log;
    auto update = std::make_shared<CAutoUpdate>(nullptr, choice);
    update->SetListUrl(server.Domain() + "update/UpdateList.xml");
    update->SetInstallerWriter(&WriteInstallerScript);
    UpdateRunReport report;
    update->SetFinishedHandler([&](const UpdateRunReport& r) { report = r; });
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000));
    EXPECT_EQ(report.result, UpdateRunReport::Result::SystemInstall);
    EXPECT_EQ(report.reason, choice.systemInstallReason);
    EXPECT_TRUE(log.Has("本程序为系统安装，不能自动更新：" + choice.systemInstallReason)) << log.All();
    EXPECT_FALSE(fs::exists(Download("UpdateList.xml")));
    EXPECT_TRUE(DownloadedNames(m_program.path() + "/Download").empty());
    EXPECT_EQ(update->BatchFile(), "");
}
