/*
 * Runs the auto-updater end to end against a demo server that publishes a signed list and two
 * files, using temporary folders for the program, the published files and the per-user store. A
 * test sets the server up by arguments and control commands, then either calls CheckForUpdate()
 * and DownloadUpdate() on its own thread or uses Start() with Wait() or Stop() to go through the
 * update thread. Results are read from the download folder, the captured log, the installer
 * writer's calls and the messages posted to a fake main window. CheckForUpdate() has to succeed
 * before DownloadUpdate() is tried, and the download folder and the store carry state from one
 * updater object to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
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
#include "platform/user_store.h"
#include "update/installer_script.h"

namespace {

namespace fs = std::filesystem;

// Fills the string from a linear congruential generator, so the same size and seed give the same
// bytes in every run. The unsigned arithmetic wraps modulo 2^32 by definition. The top byte is
// used because the low bits of such a generator repeat after short periods. With seed 1 the first
// step gives 1103527590, whose top byte is 65, so m_a starts with 'A'.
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

std::string Sha256(const std::string& bytes)
{
    return DigestHex(Digest::Kind::Sha256, bytes);
}

// The signed fields a list must carry: the root's expiry and serial, each file's size and
// SHA-256.
const std::string kFresh = " Expires=\"2099-01-01T00:00:00Z\" Serial=\"5\"";
// Both values come from the bytes themselves, so a list built with this matches the file it
// describes; m_b gives Size="10000". The leading space lets the result follow another attribute
// directly.
std::string Signed(const std::string& bytes)
{
    return " Size=\"" + std::to_string(bytes.size()) + "\" SHA256=\"" + Sha256(bytes) + "\"";
}

// Receives what the update thread posts to the main window.
class FakeMainWindow final : public MessageReceiver {
public:
    // Counts deliveries, not posts: tests call sendPostedEvents() before they read it, as no event
    // loop runs here.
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
    // With the error_code a missing folder yields an empty list instead of an exception, so
    // callers can also use this to show that nothing was downloaded. Subfolders are listed by name
    // as well, which the check of the program folder relies on.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloadDir, ec)) {
        const std::string n = e.path().filename().string();
        if (n != "UpdateList.xml" && n != "UpdateList.xml.sig")
            names.push_back(n);
    }
    // Directory iteration has no defined order, and callers compare the result with a fixed
    // vector.
    std::sort(names.begin(), names.end());
    return names;
}

// A program folder whose "quorvex" carries this build's version block (4.0.0.0), and a
// folder of published files.
class AutoUpdateTest : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so no test runs with an empty path
    // as its program or store folder.
    void SetUp() override
    {
        ASSERT_FALSE(m_program.path().empty());
        ASSERT_FALSE(m_config.path().empty());
        fs::create_symlink(ExecutablePath(), m_program.File("quorvex"));
        // A file that exists in the program folder but has no version block; one of the refused
        // lists names it in Check.
        WriteFile(m_program.File("Settings.xml"), "<Settings/>");
        WriteFile(m_files.File("a.bin"), m_a);
        WriteFile(m_files.File("b.so"), m_b);
    }

    // The updater is built after the fixture has set the environment variables, so it works on the
    // temporary folders. Settings given here can be replaced before the run, as the stall test
    // does with the transfer limits. The list path is appended without a separator, so Domain()
    // has to end in a slash.
    std::shared_ptr<CAutoUpdate> MakeUpdate(const DemoServer& server, QObject* main = nullptr)
    {
        auto update = std::make_shared<CAutoUpdate>(main);
        update->SetListUrl(server.Domain() + "update/UpdateList.xml");
        update->SetTransferLimits(5000, 5);
        return update;
    }

    // Only builds the path and does not create the folder. The spelling matters, because tests
    // compare it as a string with the paths the updater reports.
    std::string Download(const std::string& name) const { return m_program.path() + "/Download/" + name; }

    TempDir m_program;
    TempDir m_files;
    TempDir m_config; // the per-user store (serials seen, a failed version)
    // Members are initialised in declaration order, so the two variables must stay below the
    // folders whose paths they take. They are also destroyed before those folders.
    ScopedEnv m_env{"QUORVEX_PROGRAM_DIR", m_program.path()};
    ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path()};
    // The sizes are part of the tests: log messages and one Size attribute spell out 200000, and
    // the cut at 70000 and the kept part of 1000 bytes must fall inside the file.
    const std::string m_a = Bytes(200000, 1);
    const std::string m_b = Bytes(10000, 2);
};

} // namespace

// The whole successful path through the update thread: check, download, verification, hand-over to
// the installer writer, announcement, then a decline and a second run over the same folder.
TEST_F(AutoUpdateTest, DownloadsVerifiesHandsOnAndAnnounces)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    FakeMainWindow main;
    DiagCapture log;

    auto update = MakeUpdate(server, &main);
    std::vector<VerifiedUpdateFile> handed;
    int installerCalls = 0;
    // The writer gets the verified files, and the path it returns becomes BatchFile(). It fills
    // locals by reference, so they are checked only after Wait() has returned.
    update->SetInstallerWriter([&](const CAutoUpdate& u, const std::vector<VerifiedUpdateFile>& files) {
        ++installerCalls;
        handed = files;
        const std::string script = u.DownloadDir() + kInstallerScriptName;
        WriteFile(script, "#!/bin/sh\n");
        return script;
    });
    // -1 stands for a handler that was not called, so a missing call cannot pass as a result.
    std::atomic<int> finished{-1};
    update->SetFinishedHandler([&](const UpdateRunReport& r) { finished = static_cast<int>(r.result); });
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000)) << log.All();
    // The test runs no event loop, so a message posted to the fake window reaches OnMessage() only
    // through this call.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(finished, static_cast<int>(UpdateRunReport::Result::Downloaded)) << log.All();
    ASSERT_EQ(installerCalls, 1);
    // Fatal on purpose: the lines below index the first two entries.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].item.Name, "a.bin"); // list order
    EXPECT_EQ(handed[1].item.Name, "b.so");
    EXPECT_EQ(handed[0].path, Download("a.bin"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 binary bytes.
    EXPECT_TRUE(ReadFile(Download("a.bin")) == m_a);
    EXPECT_TRUE(ReadFile(Download("b.so")) == m_b);
    EXPECT_EQ(update->BatchFile(), Download("Update.sh"));
    EXPECT_TRUE(update->UpdateReady());
    EXPECT_EQ(main.newVersion, 1);
    // The installed version comes first, the offered one second, in a single text.
    EXPECT_EQ(update->GetVersionText(), "目前的版本：4.0.0.0        最新的版本：4.0.0.1");
    // In turn: a new version can be downloaded, files are being downloaded, the new version was
    // downloaded, the automatic update is finished. Only their presence is checked, not their
    // order.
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
    // A new object, so what it knows about the finished files can come only from the download
    // folder. It has no window and runs both steps on the test's thread.
    auto again = MakeUpdate(server);
    ASSERT_TRUE(again->CheckForUpdate());
    EXPECT_TRUE(again->DownloadUpdate());
    // The absence of the "download again" and "resume" messages for the published files is the
    // evidence that neither was transferred a second time.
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
    // The client updates in the busy period only if the draw divides by the rate: 7 % 5 is 2, so
    // it has to wait.
    update->SetRandomSource([] { return 7u; });

    // None of these is newer than 4.0.0.0. The part 65536 is one more than 16 bits can hold: cut
    // to 16 bits it would be 0, and read as a plain number it would look newer, yet it must not be
    // offered.
    for (const char* version : {"4.0.0.0", "4.0", "3.99.0.0", "4.65536.0.0"}) {
        ASSERT_TRUE(server.ControlOk(std::string("update-version ") + version));
        EXPECT_FALSE(update->CheckForUpdate()) << version;
    }
    // The false results above would also come from the draw of 7. The busy-period message starts
    // with this same text, so its absence shows that the version comparison had already turned
    // these lists down.
    EXPECT_FALSE(log.Has("网上有新版本可以下载")) << log.All();

    ASSERT_TRUE(server.ControlOk("update-version 4.0.0.1"));
    // Now the version is newer and only the draw holds the update back, which the log states in
    // one line with the announcement.
    EXPECT_FALSE(update->CheckForUpdate());
    EXPECT_TRUE(log.Has("网上有新版本可以下载。网络繁忙时段暂缓升级！\n")) << log.All();
    update->SetRandomSource([] { return 10u; }); // 10 % 5 == 0: this client updates now
    EXPECT_TRUE(update->CheckForUpdate());
    // Without a list file of its own the server lists the published files a.bin and b.so.
    EXPECT_EQ(update->Items().size(), 2u);

    update->SetListUrl("");
    log.Clear();
    EXPECT_FALSE(update->CheckForUpdate());
    EXPECT_TRUE(log.Has("UpdateList 为空！\n"));
}

// Table-driven: each case rewrites the list the server publishes, runs a new updater against it
// and states the step at which it must stop. Apart from the cases about the root or the whole
// list, a list is valid up to the one thing its case is about, so the expected message points at
// that rule.
TEST_F(AutoUpdateTest, HostileListsDownloadNothingTheyName)
{
    const std::string listFile = m_files.File("list.xml");
    // Gives the file some content before the server starts with it; the loop overwrites it for
    // each case, and the server publishes what is there at that time.
    WriteFile(listFile, "<UpdateItems/>");
    DemoServer server({"--update-dir", m_files.path(), "--update-list", listFile});
    ASSERT_TRUE(server.Start()) << server.Error();

    // Leaves the UpdateItems element open. The items follow, and `end` closes it.
    auto head = [](const std::string& attributes) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateItems " + attributes + ">\n";
    };
    const std::string newer = head("Check=\"quorvex\" Version=\"4.0.0.1\"" + kFresh);
    // The signed size and SHA-256 are those of a.bin unless `extra` gives others.
    auto item = [this](const std::string& name, const std::string& file, const std::string& md,
                       const std::string& extra = "") {
        // The list goes out with {files} filled in by the server; the log shows such files under
        // /update/files/. `name` is what the updater would store and `file` what the server sends,
        // so a bad name can be paired with a file that really exists.
        return "  <UpdateItem Name=\"" + name + "\" URL=\"{files}" + file + "\" MD=\"" + md + "\" " +
               (extra.empty() ? Signed(m_a) : extra) + "/>\n";
    };
    const std::string goodA = item("a.bin", "a.bin", Md5(m_a));
    const std::string end = "</UpdateItems>\n";

    // Names the first step that must fail. Installs means that DownloadUpdate() succeeds and the
    // writer is called once; no installer is run here.
    enum class Expect { CheckFails, DownloadFails, Installs };
    struct Case {
        std::string what;
        std::string list;
        Expect expect;
        // Text the log must contain; empty skips the check.
        std::string logged;
    };
    std::vector<Case> cases;
    // Empty and dot names, a leading dash, path separators, characters with a meaning in shells or
    // XML, and the names the updater uses in that folder itself. The entities reach the updater as
    // bare characters: a&#10;b arrives with a real line feed, while a raw line feed in an
    // attribute would be turned into a space by the XML parser.
    const char* badNames[] = {"", ".", "..", "-rf", "a/b.bin", "..\\a.bin", "a&quot;b", "a&amp;b", "a|b", "a&lt;b",
                              "a&gt;b", "a^b", "a%b", "a'b", "a`b", "a$b", "a&#10;b", "a&#9;b", "Update.sh", "Update.log",
                              "UpdateList.xml", "UpdateList.xml.sig"};
    // The bad item comes after a good one and has correct digests and size, so only its name can
    // stop it. That is why a.bin may be in the folder afterwards but b.so may not.
    for (const char* name : badNames)
        cases.push_back({std::string("name ") + name, newer + goodA + item(name, "b.so", Md5(m_b), Signed(m_b)) + end,
                         Expect::DownloadFails, "不合法！停止下载。"});
    // Size and SHA-256 are right here, so the MD5 alone must be enough to reject the file.
    cases.push_back({"MD5 wrong three times", newer + item("a.bin", "a.bin", Md5("other")) + end,
                     Expect::DownloadFails, "下载文件“a.bin”失败过多！停止下载。"});
    // A missing digest counts as a failed verification, not as nothing to verify.
    cases.push_back({"no MD", newer + "<UpdateItem Name=\"a.bin\" URL=\"{files}a.bin\"" + Signed(m_a) + "/>" + end,
                     Expect::DownloadFails, "失败过多"});
    cases.push_back({"no URL", newer + "<UpdateItem Name=\"a.bin\" MD=\"" + Md5(m_a) + "\"" + Signed(m_a) + "/>" + end,
                     Expect::DownloadFails, "DownloadFile 参数错误！"});
    cases.push_back({"error page", newer + item("a.bin", "missing.bin", Md5(m_a)) + end, Expect::DownloadFails,
                     "打开 HTTP 下载文件出错！"});
    const std::string size = " Size=\"" + std::to_string(m_a.size()) + "\"";
    // 64 hex digits have the right form, so the list passes the check and the mismatch shows only
    // once the file has been downloaded.
    cases.push_back({"SHA-256 wrong", newer + item("a.bin", "a.bin", Md5(m_a), size + " SHA256=\"" + std::string(64, '0') + "\"") + end,
                     Expect::DownloadFails, "失败过多"});
    // The comparison of MD5 values must ignore the case of the hex digits.
    cases.push_back({"SHA-256 right, MD5 in capitals",
                     newer + item("a.bin", "a.bin", QString::fromStdString(Md5(m_a)).toUpper().toStdString()) + end,
                     Expect::Installs, ""});
    // 199999 bytes are signed and 200000 are served. The digest is that of the whole file, so the
    // refusal rests on the size alone.
    cases.push_back({"size signed one byte short", newer + item("a.bin", "a.bin", Md5(m_a),
                                                                " Size=\"" + std::to_string(m_a.size() - 1) + "\" SHA256=\"" +
                                                                    Sha256(m_a) + "\"") + end,
                     Expect::DownloadFails, "超过签名的大小"});
    // A newer version without files counts as a complete download, and the writer is still called
    // once.
    cases.push_back({"no items, newer version", newer + end, Expect::Installs, ""});
    cases.push_back({"no Check", head("Version=\"4.0.0.1\"" + kFresh) + goodA + end, Expect::CheckFails, "的版本信息失败！"});
    cases.push_back({"Check outside the program folder", head("Check=\"../quorvex\" Version=\"4.0.0.1\"" + kFresh) + goodA + end,
                     Expect::CheckFails, "的版本信息失败！"});
    // Check names the file in the program folder whose version is compared with the list's.
    // Settings.xml exists but has no version to read.
    cases.push_back({"Check without a version block", head("Check=\"Settings.xml\" Version=\"4.0.0.1\"" + kFresh) + goodA + end,
                     Expect::CheckFails, "的版本信息失败！"});
    cases.push_back({"no Version", head("Check=\"quorvex\"" + kFresh) + goodA + end, Expect::CheckFails, ""});
    // Signed fields missing or not in their one form: the list is refused before anything else.
    const std::string check = "Check=\"quorvex\" Version=\"4.0.0.1\"";
    // The item is good, so only the root can cause the refusal. 2099-02-30 has the right shape but
    // is no calendar day. 9007199254740993 is 2^53 + 1, the first whole number a double cannot
    // hold exactly.
    for (const auto& [what, root, logged] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"no Expires", check + " Serial=\"5\"", "缺少有效的 Expires，不予更新！"},
             {"no Serial", check + " Expires=\"2099-01-01T00:00:00Z\"", "缺少有效的 Serial，不予更新！"},
             {"Expires without a zone", check + " Serial=\"5\" Expires=\"2099-01-01T00:00:00\"", "缺少有效的 Expires"},
             {"Expires not a date", check + " Serial=\"5\" Expires=\"2099-02-30T00:00:00Z\"", "缺少有效的 Expires"},
             {"Serial negative", check + " Expires=\"2099-01-01T00:00:00Z\" Serial=\"-5\"", "缺少有效的 Serial"},
             {"Serial past 2^53", check + " Expires=\"2099-01-01T00:00:00Z\" Serial=\"9007199254740993\"", "缺少有效的 Serial"},
         })
        cases.push_back({what, head(root) + goodA + end, Expect::CheckFails, logged});
    // The signed fields of an item are checked for presence and form together with the list,
    // before any file is fetched; only wrong values get as far as the download.
    cases.push_back({"item without Size", newer + item("a.bin", "a.bin", Md5(m_a), "SHA256=\"" + Sha256(m_a) + "\"") + end,
                     Expect::CheckFails, "更新文件“a.bin”缺少有效的 Size，不予更新！"});
    cases.push_back({"item without SHA256", newer + item("a.bin", "a.bin", Md5(m_a), size) + end, Expect::CheckFails,
                     "更新文件“a.bin”缺少有效的 SHA256，不予更新！"});
    // +200000 is the right number, but the sign alone makes the field invalid.
    cases.push_back({"Size with a sign", newer + item("a.bin", "a.bin", Md5(m_a), "Size=\"+200000\" SHA256=\"" + Sha256(m_a) + "\"") + end,
                     Expect::CheckFails, "缺少有效的 Size"});
    cases.push_back({"no UpdateItems", "<Items Check=\"quorvex\" Version=\"4.0.0.1\"/>", Expect::CheckFails,
                     "更新列表文件缺少 UpdateItems 节点！"});
    // `end` is left out, so UpdateItems is never closed and the document does not parse.
    cases.push_back({"not XML", newer + goodA, Expect::CheckFails, "打开文件“"});
    // The comment adds 2 << 20 = 2097152 bytes and leaves the XML well formed. The expected
    // message belongs to the download of the list, so its length is stopped there and not in the
    // parser.
    cases.push_back({"huge list", newer + goodA + "<!--" + std::string(2 << 20, 'x') + "-->" + end,
                     Expect::CheckFails, "下载文件“"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // A verified file left by the case before would count as already downloaded. The per-user
        // store is kept, which does no harm: the accepted lists here share serial 5, and an equal
        // serial is accepted again.
        fs::remove_all(m_program.path() + "/Download", ec);
        WriteFile(listFile, c.list);
        DiagCapture log;
        auto update = MakeUpdate(server);
        int installerCalls = 0;
        // Returns a name without writing a file, so the folder checks below see only what the
        // updater itself left.
        update->SetInstallerWriter([&](const CAutoUpdate&, const std::vector<VerifiedUpdateFile>&) {
            ++installerCalls;
            return std::string("installer");
        });
        const bool due = update->CheckForUpdate();
        EXPECT_EQ(due, c.expect != Expect::CheckFails) << log.All();
        // DownloadUpdate() is called only after a check that succeeded, as in a normal run.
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
        // Download was removed at the top of the loop, so the updater creates it even for a list
        // it refuses. Any other new name would be a file that escaped from that folder.
        EXPECT_EQ(DownloadedNames(m_program.path()), (std::vector<std::string>{"Download", "Settings.xml", "quorvex"}));
        if (c.what == "MD5 wrong three times") {
            // Three is the number of attempts for a file that arrives but fails its verification.
            EXPECT_EQ(log.Count("下载文件“a.bin”验证失败！重新下载文件。"), 3) << log.All();
        }
        if (c.what == "error page") {
            // An HTTP error ends the download at once, unlike a failed verification.
            EXPECT_EQ(log.Count("打开 HTTP 下载文件出错！"), 1) << log.All(); // no second attempt
        }
    }

    // Unsigned, badly signed, signed for another list, or signed by another key: nothing is
    // even compared.
    WriteFile(listFile, newer + goodA + end);
    // `mode` tells the server how to sign, `key` replaces the updater's public key unless null,
    // and a null `logged` means the list must be accepted. That last entry uses the same list as
    // the others, which shows that the refusals come from the signature.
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
            // With the signature refused, no item may have been taken over from the list.
            EXPECT_TRUE(update->Items().empty());
        }
    }
}

// One list mixes three sources: HTTP from the demo server, FTP without resume and a local file.
// The HTTP transfer is made to fail in two ways, and the three files must still arrive whole.
TEST_F(AutoUpdateTest, AttemptsResumeAcrossCutsAndServers)
{
    TempDir ftpRoot;
    WriteFile(ftpRoot.File("b.so"), m_b);
    FtpServer ftp(ftpRoot.path(), FtpServer::Options::NoRest());
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    WriteFile(m_files.File("c.dat"), "local copy");
    const std::string listFile = m_files.File("list.xml");
    WriteFile(listFile, "<?xml version=\"1.0\"?>\n<UpdateItems Check=\"quorvex\" Version=\"4.0.0.1\"" + kFresh + ">\n"
                        "<UpdateItem Name=\"a.bin\" URL=\"{files}a.bin\" MD=\"" + Md5(m_a) + "\"" + Signed(m_a) + "/>\n"
                        "<UpdateItem Name=\"b.so\" URL=\"" + ftp.Url("b.so") + "\" MD=\"" + Md5(m_b) + "\"" + Signed(m_b) + "/>\n"
                        "<UpdateItem Name=\"c.dat\" URL=\"file://" + m_files.File("c.dat") + "\" MD=\"" +
                        Md5("local copy") + "\"" + Signed("local copy") + "/>\n</UpdateItems>\n");

    for (bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "cut mid-file" : "no Content-Length");
        // Leaving out the length is a start option of the server, so each round starts its own
        // instance.
        std::vector<std::string> args = {"--update-dir", m_files.path(), "--update-list", listFile};
        if (!withLength)
            args.push_back("--no-content-length");
        DemoServer server(args);
        ASSERT_TRUE(server.Start()) << server.Error();
        std::error_code ec;
        fs::remove_all(m_program.path() + "/Download", ec);
        if (withLength) {
            // The transfer breaks off after 70000 of 200000 bytes. The first attempt therefore
            // fails its verification, and the second resumes and brings the remaining 130000,
            // hence exactly one failure in the log.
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
    // The 100 bytes are a true beginning of b.so. Appending the whole file to them would give
    // 10100 bytes, so the comparison at the end shows that the part was replaced.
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
    // The server stops sending after 1000 bytes but the transfer stays open, which leaves the
    // updater waiting on the network.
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
        // The file may not exist yet. On an error file_size() returns the largest uintmax_t, which
        // passes the comparison, so `ec` has to be tested too, and only after the call has set it.
        if (fs::file_size(Download("a.bin"), ec) >= 1000 && !ec)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tells an arrived part from a loop that ran out its 20 seconds.
    ASSERT_GE(fs::file_size(Download("a.bin")), 1000u) << log.All();

    // A stop ends a transfer that waits for the network within 200 ms (here with room for a
    // loaded machine).
    const auto start = std::chrono::steady_clock::now();
    // 3000 is only the limit passed to the call; the requirement is the elapsed time checked
    // below.
    EXPECT_EQ(update->Stop(3000), 0u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ stop     ] while the server stalls: %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 200 + 300);
    // Delivers whatever was posted. Without this the count of 0 below would prove nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(installerCalls, 0);
    EXPECT_EQ(update->BatchFile(), "");
    EXPECT_FALSE(update->UpdateReady());
    EXPECT_EQ(main.newVersion, 0);
    // A stop has no result of its own here: it is reported as a failed download.
    EXPECT_EQ(finished, static_cast<int>(UpdateRunReport::Result::DownloadFailed));
    EXPECT_TRUE(log.Has("新版本下载失败！\n")) << log.All();
    // b.so comes second in the list and must not be started after the stop.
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
        // The updater lives only inside this block, so the checks after it see what its
        // destruction left behind. The window and the log are declared outside and outlive it.
        auto update = MakeUpdate(server, &main);
        update->SetInstallerWriter(&WriteInstallerScript);
        ASSERT_TRUE(update->Start());
        ASSERT_TRUE(update->Wait(30000)) << log.All();
        ASSERT_EQ(update->BatchFile(), Download("Update.sh")) << log.All();
        const std::string script = ReadFile(Download("Update.sh"));
        // The script must carry the id of this process on a line of its own. The line breaks in
        // the search text keep a longer number from matching, such as 1234 for 123.
        EXPECT_NE(script.find("\npid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << script;
        EXPECT_TRUE(update->UpdateReady());
        // Ready and accepted are separate states: a prepared installer does not count as consent.
        EXPECT_FALSE(update->UpdateAccepted());
    }
    // The message about running the update script must not appear.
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
    // A folder under that name makes the write fail whatever rights the test runs with, where a
    // read-only folder would not stop root. It also creates Download itself.
    fs::create_directories(Download("Update.sh")); // a folder where the script would go
    FakeMainWindow main;
    DiagCapture log;
    auto update = MakeUpdate(server, &main);
    update->SetInstallerWriter(&WriteInstallerScript);
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000)) << log.All();
    // Needed before the count is read, so that 0 means no announcement was posted.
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
    // The marker is an empty file; its presence is what makes this a system-wide install.
    WriteFile(install.File(kSystemInstallMarker), "");
    const ProgramFolderChoice choice = ChooseProgramFolder(install.path());
    ASSERT_TRUE(choice.systemInstall);
    DiagCapture log;
    // Built directly, because MakeUpdate() does not pass a folder choice.
    auto update = std::make_shared<CAutoUpdate>(nullptr, choice);
    update->SetListUrl(server.Domain() + "update/UpdateList.xml");
    update->SetInstallerWriter(&WriteInstallerScript);
    UpdateRunReport report;
    update->SetFinishedHandler([&](const UpdateRunReport& r) { report = r; });
    // The run itself starts normally; the refusal arrives through the finished handler as a result
    // of its own, not as a failed Start().
    ASSERT_TRUE(update->Start());
    ASSERT_TRUE(update->Wait(30000));
    EXPECT_EQ(report.result, UpdateRunReport::Result::SystemInstall);
    EXPECT_EQ(report.reason, choice.systemInstallReason);
    EXPECT_TRUE(log.Has("本程序为系统安装，不能自动更新：" + choice.systemInstallReason)) << log.All();
    // The server does offer a newer version, so a missing list means that it was not requested.
    EXPECT_FALSE(fs::exists(Download("UpdateList.xml")));
    EXPECT_TRUE(DownloadedNames(m_program.path() + "/Download").empty());
    EXPECT_EQ(update->BatchFile(), "");
}

// Freeze and rollback: a list past its expiry, or with a lower serial than one already
// accepted, is refused; a version whose install failed waits for a higher serial.
TEST_F(AutoUpdateTest, StaleOrOlderListsAreRefused)
{
    DemoServer server({"--update-dir", m_files.path(), "--update-version", "4.0.0.1", "--update-serial", "10"});
    ASSERT_TRUE(server.Start()) << server.Error();
    // Reads the same store as the updater, since the fixture points XDG_CONFIG_HOME at its own
    // folder.
    const UserStore store;
    DiagCapture log;
    auto update = MakeUpdate(server);
    EXPECT_TRUE(update->CheckForUpdate()) << log.All();
    // The serial is stored as soon as a list is accepted by the check, before any file is
    // downloaded.
    EXPECT_EQ(store.GetString(kStoreUpdateSerial), "10");

    // The commands build on each other, so their order matters. Serial 9 is below the stored 10,
    // and 10 is accepted again. The past expiry still holds when the serial goes to 11, so that
    // list is refused, and only the new expiry in the last step lets 11 through.
    struct Step {
        const char* command;
        bool offered;
        const char* logged;
    } steps[] = {
        {"update-serial 9", false, "的 Serial 9 低于已接受的 10，不予更新！"},
        {"update-serial 10", true, nullptr}, // the same list again
        {"update-expires 2001-01-01T00:00:00Z", false, "已于 2001-01-01T00:00:00Z 过期，不予更新！"},
        {"update-serial 11", false, "过期"}, // expired lists raise nothing
        {"update-expires 2099-01-01T00:00:00Z", true, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        log.Clear();
        ASSERT_TRUE(server.ControlOk(s.command));
        EXPECT_EQ(update->CheckForUpdate(), s.offered) << log.All();
        if (s.logged != nullptr) {
            EXPECT_TRUE(log.Has(s.logged)) << log.All();
        }
    }
    EXPECT_EQ(store.GetString(kStoreUpdateSerial), "11");

    // An install of 4.0.0.1 from the list of serial 11 failed: told once, with the reason
    // terminal-safe, and not offered again until the serial rises.
    WriteFile(Download(kInstallFailedName), "version=4.0.0.1\nserial=11\nreason=cannot stage a.bin\x1b[2J\n");
    // Taking the record also removes it, so the second call below finds nothing and the user is
    // told once.
    const auto failed = TakeFailedInstall(m_program.path() + "/Download/");
    ASSERT_TRUE(failed.has_value());
    // The escape byte in the reason must come out as the four printable characters \x1b, so that
    // showing the message cannot send a command to a terminal.
    EXPECT_EQ(failed->Message(), "升级失败：cannot stage a.bin\\x1b[2J（详见 " + Download("Update.log") + "）");
    EXPECT_FALSE(TakeFailedInstall(m_program.path() + "/Download/").has_value());
    log.Clear();
    EXPECT_FALSE(update->CheckForUpdate());
    EXPECT_TRUE(log.Has("版本 4.0.0.1 上次安装失败，不再提供")) << log.All();
    ASSERT_TRUE(server.ControlOk("update-serial 12"));
    EXPECT_TRUE(update->CheckForUpdate()) << log.All();
    // A version lower than the installed one is never offered, however new its list.
    ASSERT_TRUE(server.ControlOk("update-version 3.99.0.0"));
    ASSERT_TRUE(server.ControlOk("update-serial 13"));
    // Serial 13 is above the accepted 12, so only the lower version can be the reason.
    EXPECT_FALSE(update->CheckForUpdate());
}

// An attacker on the path to the files (no signing key needed), after the attacks of The
// Update Framework: each is bounded by the signed size, the deadline or the file rules.
TEST_F(AutoUpdateTest, HostileServerAttacks)
{
    // Besides FTP this fixture serves HTTP paths that misbehave in a fixed way, such as huge/,
    // endless/ and drip/.
    FtpServer hostile(m_files.path(), FtpServer::Options::Hostile());
    ASSERT_TRUE(hostile.Start()) << hostile.Error();
    const std::string listFile = m_files.File("list.xml");
    WriteFile(listFile, "<UpdateItems/>");
    DemoServer server({"--update-dir", m_files.path(), "--update-list", listFile});
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string fifo = m_files.File("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. It
    // has to be recognised before such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The demo server signs this list, so the check passes and what is tested is how the download
    // copes with the address and the signed fields.
    auto list = [&](const std::string& url, const std::string& signedFields) {
        return "<?xml version=\"1.0\"?>\n<UpdateItems Check=\"quorvex\" Version=\"4.0.0.1\"" + kFresh +
               ">\n<UpdateItem Name=\"a.bin\" URL=\"" + url + "\" MD=\"" + Md5(m_a) + "\"" + signedFields +
               "/>\n</UpdateItems>\n";
    };
    struct Attack {
        std::string name;       // after TUF's list
        std::string list;
        int64_t partial;        // bytes of a.bin already in the download folder
        bool installs;
        std::string logged;
        bool leavesFile;        // a part shorter than the signed size may stay for a resume
        // Upper limit for the check and the download together.
        int maxSeconds;
    };
    const std::string fields = Signed(m_a);
    // 1125899906842624 is 2^50 bytes, refused for lack of space before the file is filled. At 2
    // bytes a second the 4096 signed bytes would take 2048 seconds, so only the deadline can end
    // that case within 8. The last entry is the one that installs: its replies are odd but the
    // file is right.
    const std::vector<Attack> attacks = {
        {"endless data: a 10 TB Content-Length", list(hostile.HttpUrl("huge/a.bin"), fields), 0, false,
         "超过签名的大小 200000 字节，已删除", false, 10},
        {"endless data: an endless body", list(hostile.HttpUrl("endless/a.bin"), fields), 0, false,
         "的内容超过上限 200000 字节，已截断", false, 10},
        {"endless data: an endless 206 to a resume", list(hostile.HttpUrl("endless206/a.bin"), fields), 1000, false,
         "超过签名的大小 200000 字节，已删除", false, 10},
        {"endless data: a device by file://", list("file:///dev/zero", fields), 0, false, "不是普通文件，不予复制！",
         false, 10},
        {"endless data: more than the disk holds", list(hostile.HttpUrl("huge/a.bin"), " Size=\"1125899906842624\" SHA256=\"" + Sha256(m_a) + "\""),
         0, false, "空间不足", false, 10},
        {"slow retrieval: 2 bytes a second", list(hostile.HttpUrl("drip/a.bin"), " Size=\"4096\" SHA256=\"" + Sha256(m_a) + "\""),
         0, false, "下载文件“" + Download("a.bin") + "”失败！", true, 8},
        {"indefinite freeze: a FIFO by file://", list("file://" + fifo, fields), 0, false, "不是普通文件，不予复制！",
         false, 10},
        {"escape sequences in FTP replies", list(hostile.Url("a.bin"), fields), 0, true, "\\x1b]0;owned\\x07", true, 20},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        std::error_code ec;
        fs::remove_all(m_program.path() + "/Download", ec);
        // The kept part below is written before the updater has had a chance to create the folder.
        fs::create_directories(m_program.path() + "/Download");
        if (a.partial > 0)
            WriteFile(Download("a.bin"), m_a.substr(0, static_cast<size_t>(a.partial)));
        WriteFile(listFile, a.list);
        DiagCapture log;
        auto update = MakeUpdate(server);
        // Replaces the default deadline with a short one so that the slow case ends within its
        // limit; it must be set before the download starts.
        update->SetDeadline(2000, 64 * 1024);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(update->CheckForUpdate()) << log.All();
        EXPECT_EQ(update->DownloadUpdate(), a.installs) << log.All();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(a.maxSeconds));
        EXPECT_TRUE(log.Has(a.logged)) << log.All();
        // Nothing past the signed size, and nothing left that cannot become the file.
        const std::string target = Download("a.bin");
        if (!a.leavesFile) {
            EXPECT_FALSE(fs::exists(target)) << fs::file_size(target, ec);
        } else if (fs::exists(target)) {
            // A finished file may have its full 200000 bytes. The failing case that may keep a
            // part is the slow one, whose signed size is 4096.
            EXPECT_LE(fs::file_size(target), a.installs ? m_a.size() : 4096u);
        }
        // No control character of a server reaches the log.
        EXPECT_EQ(log.All().find('\x1b'), std::string::npos);
        std::printf("[ attack   ] %s: %lld ms\n", a.name.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }

    // The list's own address naming a FIFO, a device or a folder: refused at once.
    for (const std::string& url : {"file://" + fifo, std::string("file:///dev/zero"), "file://" + m_files.path()}) {
        SCOPED_TRACE(url);
        DiagCapture log;
        auto update = MakeUpdate(server);
        update->SetListUrl(url);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(update->CheckForUpdate());
        // A FIFO without a writer would block and /dev/zero would never end, so a quick return
        // shows that the type was checked before reading.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(log.Has("失败！")) << log.All();
    }
}

// A stop ends the step within 200 ms wherever it is: here while a kept 2 GiB part (sparse) is
// being hashed before its resume would go on.
TEST_F(AutoUpdateTest, AStopEndsHashingAtOnce)
{
    FtpServer hostile(m_files.path(), FtpServer::Options::Hostile());
    ASSERT_TRUE(hostile.Start()) << hostile.Error();
    const std::string listFile = m_files.File("list.xml");
    // The cast comes first because 2 << 30 does not fit in a 32-bit int.
    const int64_t size = int64_t(2) << 30;
    // The signed size equals the length of the prepared file, so only hashing can tell whether the
    // content is right. The SHA-256 is that of a.bin's normal bytes and does not match the zeros.
    WriteFile(listFile, "<?xml version=\"1.0\"?>\n<UpdateItems Check=\"quorvex\" Version=\"4.0.0.1\"" + kFresh +
                            ">\n<UpdateItem Name=\"a.bin\" URL=\"" +
                            hostile.HttpUrl("complete/" + std::to_string(size) + "/a.bin") + "\" MD=\"" + Md5(m_a) +
                            "\" Size=\"" + std::to_string(size) + "\" SHA256=\"" + Sha256(m_a) + "\"/>\n</UpdateItems>\n");
    DemoServer server({"--update-dir", m_files.path(), "--update-list", listFile});
    ASSERT_TRUE(server.Start()) << server.Error();
    fs::create_directories(m_program.path() + "/Download");
    WriteFile(Download("a.bin"), "");
    // Growing the file fills it with zeros without writing them, which is quick and takes little
    // disk space, while hashing still has to read all 2147483648 bytes.
    fs::resize_file(Download("a.bin"), static_cast<uintmax_t>(size));

    DiagCapture log;
    auto update = MakeUpdate(server);
    ASSERT_TRUE(update->Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the download step to be announced, so that the check of the list is not part of
    // what gets stopped.
    while (!log.Has("正在下载文件...") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(log.Has("正在下载文件...")) << log.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the 2 GiB
    // If the step had already ended, the time measured below would say nothing about interrupting
    // it.
    ASSERT_TRUE(update->IsRunning()) << log.All();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(update->Stop(3000), 0u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ stop     ] while hashing: %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 200 + 300); // 200 ms, with room for a loaded machine
    EXPECT_TRUE(log.Has("已停止")) << log.All();
    EXPECT_EQ(update->BatchFile(), "");
}
