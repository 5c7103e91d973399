// A kill at any moment loses no stored data. A child process (this program, running the
// KillWriter.Loop test) writes one kind of stored data over and over, alternating between an
// old and a new content, and marks each write's start and end on a pipe; the parent kills it
// with SIGKILL after a random delay, reads the marks to learn whether the kill landed inside a
// write, and checks what is on disk: the SQLite file passes its integrity check and holds the
// old or the new code table whole, and every file is wholly the old or wholly the new text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/bound_programs.h"
#include "config/settings.h"
#include "login/credentials.h"
#include "market/code_record.h"
#include "market/code_table.h"
#include "market/stock_type.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/sqlite_db.h"
#include "platform/user_store.h"
#include "watch/watch_store.h"
#include "test_paths.h"

namespace {

constexpr const char* kKindEnv = "QUORVEX_KILL_WRITER";
constexpr const char* kFdEnv = "QUORVEX_KILL_WRITER_FD";
constexpr size_t kCodeRecords = 6000;

// ---- the two contents of each kind

// 6000 code-table records; the two sets differ in every code and name.
std::string CodeTableReport(bool second)
{
    static const char* const pools[2] = {"浦发银行白云机场万科中国平安招商", "深圳发展能源科技电力交通建设"};
    const std::u16string pool = Utf8ToUtf16(pools[second]);
    std::string report;
    for (size_t i = 0; i < kCodeRecords; ++i) {
        CodeRecord r;
        char code[8];
        std::snprintf(code, sizeof code, "%06zu", (second ? 0 : 600000) + i);
        r.code = code;
        std::u16string name;
        for (size_t k = 0, n = i; k < 4; ++k, n /= pool.size())
            name.push_back(pool[n % pool.size()]);
        r.name = Utf8ToGbk(Utf16ToUtf8(name));
        r.type = 3;
        report += EncodeCodeRecord(r);
    }
    return report;
}

std::set<std::string> CodesOf(const std::string& report)
{
    std::set<std::string> codes;
    for (size_t at = 0; at < report.size(); at += kCodeRecordSize)
        codes.insert(DecodeCodeRecord(std::string_view(report).substr(at, kCodeRecordSize)).code);
    return codes;
}

std::string SettingsText(bool second)
{
    // Large enough that a write takes a while.
    std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<!-- Quorvex -->\n<Settings>\n<Server>";
    doc += second ? "<Item Port=\"9001\">new.example</Item>" : "<Item Port=\"8001\">old.example</Item>";
    doc += "</Server>\n";
    for (int i = 0; i < 2000; ++i)
        doc += std::string("<Domain>http://") + (second ? "new" : "old") + std::to_string(i) + ".example/</Domain>\n";
    return doc + "</Settings>\n";
}

std::string InstallInfo(bool second)
{
    std::string bytes(16, '\0');
    bytes[0] = 1;
    std::memcpy(bytes.data() + 4, second ? "TAGNEW" : "TAGOLD", 6);
    return bytes;
}

LoginCredentials Credentials(bool second)
{
    LoginCredentials c;
    c.m_strUser = second ? "bob" : "alice";
    c.m_strRegName = c.m_strUser;
    c.m_strPassword = second ? "bob-secret" : "alice-secret";
    c.m_bRemember = true;
    c.m_bLogined = true;
    return c;
}

BoundProgramList Programs(bool second)
{
    BoundProgramList list;
    for (int i = 0; i < 200; ++i)
        list.push_back({Utf8ToGbk((second ? "新程序" : "旧程序") + std::to_string(i)),
                        "/opt/" + std::string(second ? "new" : "old") + "/prog" + std::to_string(i)});
    return list;
}

// A full watchlist with alerts (about 40 KB), or a short one in another order.
WatchList Watched(bool second)
{
    WatchList list;
    const size_t count = second ? 7 : WatchList::kMaxCodes;
    for (size_t i = 0; i < count; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06zu", second ? 600000 + (count - i) : 1 + i * 3);
        list.Add(code);
        AlertConditions a;
        a[AlertKind::PriceAtLeast] = 10.5 + static_cast<double>(i);
        a[AlertKind::FallAtLeast] = 3;
        list.SetAlerts(code, a);
    }
    return list;
}

// ---- one kind of stored data: how the child writes it, how the parent checks it

struct Kind {
    const char* name;
    int kills;
    int maxDelayMs;                                     // the kill comes within this after start
    std::function<void(const std::string& dir)> prepare; // the old content, before each child
    std::function<void(const std::string& dir, bool second)> write;
    std::function<void(const std::string& dir)> check;   // old or new, whole
};

std::string StoreFolder(const std::string& dir)
{
    return dir + "/cfg";
}

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"code table", 40, 600,
         [](const std::string& dir) {
             CCodeTable table;
             ASSERT_TRUE(table.Open(dir + "/cod.db"));
             ASSERT_EQ(table.Update("SH", CodeTableReport(false)), 1);
         },
         [](const std::string& dir, bool second) {
             static CCodeTable table;
             static const bool opened = table.Open(dir + "/cod.db");
             static const std::string reports[2] = {CodeTableReport(false), CodeTableReport(true)};
             if (opened)
                 table.Update("SH", reports[second]);
         },
         [](const std::string& dir) {
             SqliteDb db;
             ASSERT_TRUE(db.Open(dir + "/cod.db", 5000));
             {
                 SqliteStmt check(db, "pragma integrity_check;");
                 ASSERT_TRUE(check.Step());
                 EXPECT_EQ(check.ColumnText(0), "ok");
             }
             std::set<std::string> codes;
             SqliteStmt rows(db, "select StkLable from CodeTable where Market=" + std::to_string(MARKET_SH) + ";");
             while (rows.Step())
                 codes.insert(rows.ColumnText(0));
             static const std::set<std::string> sets[2] = {CodesOf(CodeTableReport(false)),
                                                           CodesOf(CodeTableReport(true))};
             EXPECT_TRUE(codes == sets[0] || codes == sets[1]) << codes.size() << " codes, a mix";
             // The client's own reader sees the same whole set.
             CCodeTable table;
             ASSERT_TRUE(table.Open(dir + "/cod.db"));
             std::vector<CodeMatch> found;
             table.Search(codes == sets[0] ? "6000" : "0000", found);
             EXPECT_FALSE(found.empty());
         }},
        {"Settings.xml", 20, 60,
         [](const std::string& dir) { WriteFile(dir + "/Settings.xml", SettingsText(false)); },
         [](const std::string&, bool second) {
             static CSettings settings;
             static const std::string docs[2] = {SettingsText(false), SettingsText(true)};
             settings.ApplyServerSettings(docs[second]);
         },
         [](const std::string& dir) {
             const std::string text = ReadFile(dir + "/Settings.xml");
             EXPECT_TRUE(text == SettingsText(false) || text == SettingsText(true)) << text.size() << " bytes";
             CSettings next;
             EXPECT_TRUE(next.Load());
         }},
        {"zbinfo.dat", 15, 20,
         [](const std::string& dir) { WriteFile(dir + "/zbinfo.dat", InstallInfo(false)); },
         [](const std::string& dir, bool second) {
             // The client only reads this file; it is written by the same atomic replacement as
             // every other file the client replaces.
             WriteFileAtomically(dir + "/zbinfo.dat", InstallInfo(second));
         },
         [](const std::string& dir) {
             const std::string bytes = ReadFile(dir + "/zbinfo.dat");
             EXPECT_TRUE(bytes == InstallInfo(false) || bytes == InstallInfo(true));
             CSettings next;
             next.Load();
             EXPECT_TRUE(next.InstallTagPresent());
             EXPECT_TRUE(next.InstallTag() == "TAGOLD" || next.InstallTag() == "TAGNEW") << next.InstallTag();
         }},
        {"per-user store", 20, 30,
         [](const std::string& dir) {
             UserStore store(StoreFolder(dir));
             LoginCredentials c = Credentials(false);
             ASSERT_EQ(SaveLoginInfo(c, store), 1);
         },
         [](const std::string& dir, bool second) {
             UserStore store(StoreFolder(dir));
             LoginCredentials c = Credentials(second);
             SaveLoginInfo(c, store);
         },
         [](const std::string& dir) {
             UserStore store(StoreFolder(dir));
             LoginCredentials c;
             EXPECT_TRUE(LoadLoginInfo(c, store));
             const bool old = c.m_strUser == "alice" && c.m_strPassword == "alice-secret";
             const bool fresh = c.m_strUser == "bob" && c.m_strPassword == "bob-secret";
             EXPECT_TRUE(old || fresh) << c.m_strUser << " with the other's password";
             EXPECT_FALSE(std::filesystem::exists(store.FilePath() + ".bad")) << "the store was damaged";
         }},
        {"OutSoft.xml", 15, 40,
         [](const std::string& dir) { ASSERT_TRUE(SaveBoundPrograms(dir + "/OutSoft.xml", Programs(false))); },
         [](const std::string& dir, bool second) {
             static const BoundProgramList lists[2] = {Programs(false), Programs(true)};
             SaveBoundPrograms(dir + "/OutSoft.xml", lists[second]);
         },
         [](const std::string& dir) {
             const std::string text = ReadFile(dir + "/OutSoft.xml");
             EXPECT_TRUE(text == FormatBoundPrograms(Programs(false)) || text == FormatBoundPrograms(Programs(true)));
             const BoundProgramList list = LoadBoundPrograms(dir + "/OutSoft.xml");
             EXPECT_TRUE(list == Programs(false) || list == Programs(true));
         }},
        {"watchlist", 15, 30,
         [](const std::string& dir) { ASSERT_TRUE(WatchStore(StoreFolder(dir)).Save(Watched(false))); },
         [](const std::string& dir, bool second) {
             static const WatchList lists[2] = {Watched(false), Watched(true)};
             WatchStore(StoreFolder(dir)).Save(lists[second]);
         },
         [](const std::string& dir) {
             const WatchStore store(StoreFolder(dir));
             const WatchList list = store.Load();
             EXPECT_TRUE(list == Watched(false) || list == Watched(true)) << list.Size() << " codes, a mix";
             EXPECT_FALSE(std::filesystem::exists(store.FilePath() + ".bad")) << "the list was damaged";
         }},
    };
    return kinds;
}

// ---- the child

[[noreturn]] void RunWriter(const Kind& kind, const std::string& dir, int fd)
{
    auto mark = [fd](char c) {
        while (::write(fd, &c, 1) < 0 && errno == EINTR) {
        }
    };
    // Build what the writes need before the first mark, so the kill finds the writes.
    kind.write(dir, false);
    mark('R');
    for (bool second = true;; second = !second) {
        mark('B');
        kind.write(dir, second);
        mark('E');
    }
}

// ---- the parent

struct Outcome {
    bool started = false;
    bool insideWrite = false;
    int writesDone = 0;
};

// Starts the child on `dir`, kills it `delay` after it is ready, and reads its marks.
Outcome KillOnce(const Kind& kind, const std::string& dir, std::chrono::microseconds delay)
{
    Outcome out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return out;
    // Everything the child needs is made before the fork: only exec follows it there.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = {std::string(kKindEnv) + "=" + kind.name, std::string(kFdEnv) + "=3",
                                    "QUORVEX_PROGRAM_DIR=" + dir, "XDG_CONFIG_HOME=" + StoreFolder(dir)};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view var(*e);
        if (var.rfind("QUORVEX_PROGRAM_DIR=", 0) != 0 && var.rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.emplace_back(var);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=KillWriter.Loop";
    char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
        // The child's test report would only repeat itself; its errors still show.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 1);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return out;
    }
    char c = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &c, 1)) < 0 && errno == EINTR) {
    }
    out.started = n == 1 && c == 'R';
    if (out.started)
        std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Every mark written before the kill is in the pipe; the last one tells where it landed.
    char last = 'R';
    char buf[4096];
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            out.writesDone += buf[i] == 'E';
            last = buf[i];
        }
    }
    ::close(fds[0]);
    out.insideWrite = last == 'B';
    return out;
}

TEST(KillWriter, Loop)
{
    const char* kindName = std::getenv(kKindEnv);
    const char* fdText = std::getenv(kFdEnv);
    if (kindName == nullptr || fdText == nullptr)
        GTEST_SKIP() << "the writer of the kill tests; it runs only as their child";
    for (const Kind& kind : Kinds()) {
        if (kind.name == std::string(kindName))
            RunWriter(kind, std::getenv("QUORVEX_PROGRAM_DIR"), std::atoi(fdText));
    }
    FAIL() << "unknown kind " << kindName;
}

TEST(KillTest, EveryKillLeavesTheOldOrTheNewContentWhole)
{
    std::mt19937 random(std::random_device{}());
    int totalKills = 0;
    int totalInside = 0;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        ScopedEnv programDir("QUORVEX_PROGRAM_DIR", dir.path());
        ScopedEnv configHome("XDG_CONFIG_HOME", StoreFolder(dir.path()));
        kind.prepare(dir.path());
        int inside = 0;
        int writes = 0;
        for (int k = 0; k < kind.kills; ++k) {
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<int>(0, kind.maxDelayMs * 1000)(random));
            const Outcome outcome = KillOnce(kind, dir.path(), delay);
            ASSERT_TRUE(outcome.started) << "the writer did not start";
            inside += outcome.insideWrite;
            writes += outcome.writesDone;
            kind.check(dir.path());
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "kill " << k + 1 << " after " << delay.count() << " us, "
                              << (outcome.insideWrite ? "inside" : "between") << " writes";
                return;
            }
        }
        // What a kill inside a write leaves behind, its unfinished temporary file, is what the
        // next start removes; nothing else of that shape is there.
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto temporaries = [&] {
            std::vector<std::filesystem::path> found;
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                for (const char* base : {"Settings.xml.", "zbinfo.dat.", "OutSoft.xml.", "Flags.", "Watchlist."}) {
                    const size_t at = name.find(base);
                    if ((at == 0 || at == 1) && name.size() == at + std::strlen(base) + 6)
                        found.push_back(e.path().parent_path() / (std::string(base, std::strlen(base) - 1)));
                }
            }
            return found;
        };
        const std::vector<std::filesystem::path> left = temporaries();
        int removed = 0;
        for (const auto& target : left)
            removed += RemoveStaleTemporaries(target.string(), now);
        EXPECT_EQ(removed, static_cast<int>(left.size())) << kind.name;
        EXPECT_TRUE(temporaries().empty()) << kind.name << ": a temporary the start would not remove";
        std::printf("[kill] %-14s %3d kills, %3d inside a write, %4d writes completed, %zu temporary "
                    "files left (removed as at a start)\n",
                    kind.name, kind.kills, inside, writes, left.size());
        totalKills += kind.kills;
        totalInside += inside;
    }
    std::printf("[kill] all            %3d kills, %3d inside a write\n", totalKills, totalInside);
    RecordProperty("kills", totalKills);
    RecordProperty("inside_a_write", totalInside);
    EXPECT_GE(totalKills, 100);
    // The random moments must find the writes, or the test proves nothing.
    EXPECT_GE(totalInside, totalKills / 2);
}

} // namespace
