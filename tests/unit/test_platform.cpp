/*
 * Checks the platform layer by calling it and comparing the results with literal values, with a
 * second decoder built on iconv, or with the state of real files. The store and file tests work in
 * a temporary folder, and the store tests reach it through XDG_CONFIG_HOME. The diagnostic sink is
 * shared by the whole process, so each test that installs a capture takes it out again before the
 * captured strings go away. Several tests also change the environment, the descriptor limit or
 * folder modes and owners, and put these back before they rely on normal file access.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include "core/messages.h"
#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/terminal_text.h"
#include "platform/user_store.h"
#include "platform/version_block.h"
#include "platform/xml_cursor.h"
#include "test_paths.h"

// ---- GBK

// What a server sends never drives the terminal: controls show as \xNN, text stays.
TEST(TerminalText, EscapesEveryControlAndKeepsText)
{
    struct Case {
        std::string in;
        bool keepNewlines;
        std::string out;
    } cases[] = {
        {"4.0.0.1\x1b]0;owned\x07", false, "4.0.0.1\\x1b]0;owned\\x07"},
        {"\x1b[2J\x1b[H", false, "\\x1b[2J\\x1b[H"},
        {"a\rb\tc\x7f", false, "a\\x0db\\x09c\\x7f"},
        {"line\n", false, "line\\x0a"},
        {"line\nnext\n", true, "line\nnext\n"},
        {"\xc2\x9b" "31m \xc2\xa0", false, "\\x9b" "31m \xc2\xa0"}, // C1 CSI escaped, NBSP kept
        {"升级失败：磁盘已满", false, "升级失败：磁盘已满"},
        {std::string("a\0b", 3), false, "a\\x00b"},
    };
    // The expected text doubles as the failure message because its control characters are already
    // escaped; printing the input would send the raw sequences to the terminal running the tests.
    for (const Case& c : cases)
        EXPECT_EQ(TerminalSafe(c.in, c.keepNewlines), c.out) << c.out;
    // The diagnostic log applies it to every line.
    std::string seen;
    // The sink holds a reference to the local string, so it is cleared before that string goes out
    // of scope. The expected line keeps its final newline while the ESC and BEL from the argument
    // are escaped.
    SetDiagLogSink([&](std::string_view line) { seen += line; });
    DiagLogf("reply: %s\n", "220 ok\x1b]0;t\x07");
    SetDiagLogSink({});
    EXPECT_EQ(seen, "reply: 220 ok\\x1b]0;t\\x07\n");
}

TEST(Gbk, RoundTripsChineseAndAscii)
{
    const std::string utf8 = "中国平安 *ST海龙 ABC123";
    const std::string gbk = Utf8ToGbk(utf8);
    // Two Chinese characters take two bytes each in GBK, so the first four bytes are exactly the
    // first two characters.
    EXPECT_EQ(gbk.substr(0, 4), "\xD6\xD0\xB9\xFA"); // 中国
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkToUtf16(gbk), u"中国平安 *ST海龙 ABC123");
    EXPECT_EQ(Utf16ToUtf8(u"万科Ａ"), "万科Ａ");
}

TEST(Gbk, InvalidBytesAreReplacedNotFatal)
{
    struct Case {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"\xFF", "\xEF\xBF\xBD"},                 // never a lead byte
        {"A\xD6", "A\xEF\xBF\xBD"},                // lead byte at the end
        {"\xD6\xD0\xFF" "B", "中\xEF\xBF\xBD" "B"}, // bad byte between good ones
        {std::string("\0a", 2), std::string("\0a", 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    // UTF-8 that is broken, or a character GBK lacks, becomes one '?' each.
    EXPECT_EQ(Utf8ToGbk("a\xE4\xB8"), "a?");
    // Four UTF-8 bytes make up this one character and give a single '?', so the replacement counts
    // characters and not bytes. The cut sequence above behaves alike: two of three bytes are
    // there, and one '?' comes out.
    EXPECT_EQ(Utf8ToGbk("x😀y"), "x?y");
    // C0 AF is an overlong spelling of '/'. It must not decode to a slash, and each of the two
    // bytes gets its own U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(u"\uFFFD\uFFFD"));
}

namespace {

// GBK to UTF-8 the plain way, with iconv over the whole text: U+FFFD for a byte where iconv
// finds no character (or an incomplete one at the end), then on with the next byte.
std::string GbkToUtf8ByIconv(std::string_view gbk)
{
    // Opened once and kept for the life of the process, since the comparison test calls this tens
    // of thousands of times. The descriptor carries conversion state from call to call, which is
    // why the loop resets it before each conversion.
    static const iconv_t cd = iconv_open("UTF-8", "CP936");
    std::string out;
    char* src = const_cast<char*>(gbk.data());
    size_t srcLeft = gbk.size();
    while (srcLeft > 0) {
        char buf[256];
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves src and dst past whatever it converted and stops at the first byte it cannot
        // use. For "A\xD6" it writes A and stops at D6 as incomplete; the code below adds U+FFFD,
        // steps over that byte, and srcLeft reaches 0.
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Saved at once, because append may allocate and change errno.
        const int error = errno;
        out.append(buf, dst);
        // E2BIG only means that buf is full: the input is still good, so the loop goes round again
        // from where iconv stopped. The other errors, an invalid or an incomplete character, both
        // cost one byte, which guarantees progress and ends the loop.
        if (r == static_cast<size_t>(-1) && error != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++src;
            --srcLeft;
        }
    }
    return out;
}

} // namespace

TEST(Gbk, DecodingGivesExactlyWhatIconvGivesForAnyBytes)
{
    std::vector<std::string> texts;
    // Covers all 256 single bytes and all 65536 pairs, so each lead byte meets each possible
    // second byte, and each byte also stands alone at the end of a text.
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(936);
    const std::string names = Utf8ToGbk("浦发银行白云机场万科Ａ中国平安*ST海龙 ＡＢＣ１２３€");
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 23, so empty texts are included.
        std::string t(random() % 24, '\0');
        for (char& c : t) {
            // Mixes arbitrary bytes, bytes from 80 to FF, and single bytes out of real names.
            // Taking the names apart byte by byte leaves valid lead bytes next to the wrong
            // partners, which tests how decoding finds its place again after an error.
            switch (random() % 3) {
            case 0: c = static_cast<char>(random()); break;
            case 1: c = static_cast<char>(0x80 | random()); break;
            default: c = names[random() % names.size()]; break;
            }
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const std::string expected = GbkToUtf8ByIconv(t);
        ASSERT_EQ(GbkToUtf8(t), expected) << ::testing::PrintToString(t);
        // The UTF-16 decoder has no iconv twin here; it is held to the same reference text,
        // converted by Utf8ToUtf16. ASSERT stops at the first difference instead of reporting
        // thousands.
        ASSERT_EQ(GbkToUtf16(t), Utf8ToUtf16(expected)) << ::testing::PrintToString(t);
    }
}

// ---- per-user store

namespace fs = std::filesystem;

namespace {
// Collects diagnostic lines for as long as it lives. The sink captures this, so the object must
// stay where it was built. The destructor installs an empty sink and does not bring back an
// earlier one, so two captures must not overlap.
struct DiagCapture {
    std::vector<std::string> lines;
    DiagCapture() { SetDiagLogSink([this](std::string_view l) { lines.emplace_back(l); }); }
    ~DiagCapture() { SetDiagLogSink({}); }
};
} // namespace

// Gives each test an empty store folder of its own. The order of the members matters: xdg is
// initialised from tmp.path(), so tmp has to be declared first.
class UserStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path()};
};

TEST_F(UserStoreTest, TypedValuesReadBackAndWrongTypesReadAbsent)
{
    UserStore store;
    EXPECT_EQ(store.Folder(), tmp.path() + "/Talvenor/Quorvex");
    EXPECT_FALSE(store.GetDword("ExitFlag"));
    // A value above the signed 32-bit range shows that the full unsigned width survives the file.
    ASSERT_TRUE(store.SetDword("ExitFlag", 0xFFFFFFFEu));
    ASSERT_TRUE(store.SetString("RegName", "user\xD6\xD0"));
    // The bytes include a NUL, a newline and '=', which a plain text format would trip over. The
    // explicit length 5 is needed because the literal would otherwise end at its first byte.
    ASSERT_TRUE(store.SetBinary("Pass", std::string("\0\x01\xFF\n=", 5)));

    UserStore other; // a second reader sees the writes
    EXPECT_EQ(other.GetDword("ExitFlag"), 0xFFFFFFFEu);
    EXPECT_EQ(other.GetString("RegName"), "user\xD6\xD0");
    EXPECT_EQ(other.GetBinary("Pass"), std::string("\0\x01\xFF\n=", 5));
    EXPECT_FALSE(other.GetString("ExitFlag"));
    EXPECT_FALSE(other.GetDword("RegName"));
    EXPECT_FALSE(other.GetDword("Missing"));

    ASSERT_TRUE(store.Remove("RegName"));
    // The second store was built and had already read this value before the removal. That it now
    // finds nothing shows that reads go back to the file and do not use values remembered from
    // earlier.
    EXPECT_FALSE(other.GetString("RegName"));
    EXPECT_EQ(other.GetDword("ExitFlag"), 0xFFFFFFFEu);
}

TEST_F(UserStoreTest, SeveralChangesAreOneReplacementOfTheFile)
{
    UserStore store;
    ASSERT_TRUE(store.SetString("2", "old"));
    ASSERT_TRUE(store.SetString("Keep", "k"));
    // The inode tells a replaced file from one rewritten in place. A replacement is created while
    // the old file still exists, so the two cannot share a number.
    struct stat before {};
    ASSERT_EQ(stat(store.FilePath().c_str(), &before), 0);
    UserStore::Changes changes;
    // Value "2" was a string and becomes binary in the same list. The checks below find it only
    // under the new type, so setting a name replaces its old entry of another type.
    changes.SetDword("Guest", 0).SetString("1", "1").SetBinary("2", "new").Remove("Keep");
    ASSERT_TRUE(store.Apply(changes));
    struct stat after {};
    ASSERT_EQ(stat(store.FilePath().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // replaced by a rename
    EXPECT_EQ(store.GetDword("Guest"), 0u);
    EXPECT_EQ(store.GetString("1"), "1");
    EXPECT_EQ(store.GetBinary("2"), "new");
    EXPECT_FALSE(store.GetString("2"));
    EXPECT_FALSE(store.GetString("Keep"));

    // A change without a name spoils the whole list: nothing of it is written.
    UserStore::Changes bad;
    // The valid change comes first on purpose: if the list were applied step by step, "1" would
    // already be "0" when the nameless entry failed.
    bad.SetString("1", "0").SetString("", "x");
    EXPECT_FALSE(store.Apply(bad));
    EXPECT_EQ(store.GetString("1"), "1");
}

TEST_F(UserStoreTest, FileIsOwnerOnlyInOwnerOnlyFolder)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("UseProxy", 1));
    struct stat st {};
    ASSERT_EQ(stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserStoreTest, DamagedFilesReadWhatParsesAndEachIsKeptAside)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("A", 7));
    const std::string dir = store.Folder() + "/";

    // An empty file has nothing to keep.
    WriteFile(store.FilePath(), "");
    EXPECT_FALSE(store.GetDword("A"));
    ASSERT_TRUE(store.SetDword("A", 7));
    EXPECT_FALSE(fs::exists(dir + "Flags.bad"));

    // keepsA says whether value A can still be read from the damaged text, both before and after
    // the next write.
    struct Case {
        std::string text;
        bool keepsA;
    };
    // A line holds a type, the name in hexadecimal and the value in hexadecimal. In "1 41
    // 07000000", type 1 is a number, 41 is "A", and the four bytes, lowest first, make 7. With
    // only 0700 the width is wrong and the line is dropped.
    const Case damaged[] = {
        {"garbage", false},
        {"QVSTORE 1\n1 41 07000000\n1 zz 00\n", true}, // one good line, one bad
        {"QVSTORE 1\n1 41 0700\n", false},             // number of the wrong width
        {"QVSTORE 1\n1 41 07000000\r\r\n", false},     // one CR ends a line, two do not
        // far larger than the store ever writes: not read, kept aside whole
        {std::string(UserStore::kMaxFileBytes + 10, 'x'), false},
    };
    std::vector<std::pair<std::string, std::string>> copies; // name, text
    for (const Case& c : damaged) {
        WriteFile(store.FilePath(), c.text);
        EXPECT_EQ(store.GetDword("A").has_value(), c.keepsA) << c.text;
        // Only a write sets the damaged file aside. The new file carries over what could be
        // parsed, so A gives the same answer after the write as before it.
        ASSERT_TRUE(store.SetDword("B", 2)) << c.text;
        EXPECT_EQ(store.GetDword("B"), 2u);
        EXPECT_EQ(store.GetDword("A").has_value(), c.keepsA) << c.text;
        const size_t n = copies.size();
        // The first copy has no number and later ones count from 1: n = 0 gives "Flags.bad", n = 1
        // gives "Flags.bad.1". The five cases above therefore end at "Flags.bad.4".
        copies.emplace_back(n == 0 ? "Flags.bad" : "Flags.bad." + std::to_string(n), c.text);
    }
    // Earlier copies are never overwritten; once the names run out the damaged file stays
    // where it is and nothing is written over it.
    while (copies.size() < static_cast<size_t>(UserStore::kMaxDamagedCopies)) {
        const std::string text = "garbage " + std::to_string(copies.size());
        WriteFile(store.FilePath(), text);
        ASSERT_TRUE(store.SetDword("B", 3));
        // The size is read before the new element goes in, so with five copies present this one is
        // recorded as "Flags.bad.5", the next free name.
        copies.emplace_back("Flags.bad." + std::to_string(copies.size()), text);
    }
    WriteFile(store.FilePath(), "one too many");
    DiagCapture diag;
    EXPECT_FALSE(store.SetDword("B", 4));
    EXPECT_EQ(ReadFile(store.FilePath()), "one too many");
    EXPECT_FALSE(diag.lines.empty());
    for (const auto& [name, text] : copies)
        EXPECT_EQ(ReadFile(dir + name), text) << name;
    // The list now holds kMaxDamagedCopies names, so its size is the first number past the limit,
    // and no such file may exist.
    EXPECT_FALSE(fs::exists(dir + "Flags.bad." + std::to_string(copies.size())));
}

TEST_F(UserStoreTest, HandEditedFileWithCrlfLineEndingsReads)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("A", 1)); // creates the folder
    // The name 4e is "N" and the type 2 value 6869 is the string "hi". The file has to parse
    // completely in spite of its line endings, since a later write would otherwise set it aside as
    // damaged.
    WriteFile(store.FilePath(), "QVSTORE 1\r\n1 41 07000000\r\n2 4e 6869\r\n");
    EXPECT_EQ(store.GetDword("A"), 7u);
    EXPECT_EQ(store.GetString("N"), "hi");
    ASSERT_TRUE(store.SetDword("B", 2));
    EXPECT_EQ(store.GetDword("A"), 7u);
    EXPECT_EQ(store.GetString("N"), "hi");
    EXPECT_FALSE(fs::exists(store.FilePath() + ".bad"));
}

// A file the store could not read (rather than one it read and could not parse) may still hold
// the user's values: it reads absent for now, and writes leave it alone.
TEST_F(UserStoreTest, UnreadableFileIsLeftAloneAndWritesRefused)
{
    UserStore store;
    const std::string path = store.FilePath();
    // make puts something unreadable in the file's place and returns whether that worked. intact
    // is called after the refused operations and tells whether the obstacle is still there
    // unchanged.
    struct Case {
        const char* what;
        std::function<bool()> make;
        std::function<bool()> intact;
    };
    // The link names itself, so following it can never reach a file. The fifo has no writer, so an
    // ordinary blocking open for reading would hang the test and not fail it. The lambdas use path
    // and store by reference and must not outlive this test.
    const Case cases[] = {
        {"directory",
         [&] {
             fs::create_directory(path);
             WriteFile(path + "/inside", "x");
             return fs::is_directory(path);
         },
         [&] { return ReadFile(path + "/inside") == "x"; }},
        {"fifo", [&] { return mkfifo(path.c_str(), 0600) == 0; },
         [&] { return fs::is_fifo(fs::symlink_status(path)); }},
        {"symlink loop", [&] { return symlink("Flags", path.c_str()) == 0; },
         [&] { return fs::is_symlink(fs::symlink_status(path)); }},
        {"no read permission",
         [&] {
             // Root reads whatever the mode says.
             return geteuid() != 0 && store.SetDword("A", 7) && chmod(path.c_str(), 0) == 0;
         },
         [&] { return chmod(path.c_str(), 0600) == 0 && store.GetDword("A") == 7u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each round from a good file, as the previous round ended by removing whatever
        // stood at the path.
        ASSERT_TRUE(store.SetDword("A", 7));
        // The first three cases need the name free to create their own object there. The
        // permission case needs the real file, whose mode it takes away.
        if (std::string(c.what) != "no read permission")
            fs::remove(path);
        // Only the permission case is allowed to fail here, and only for root, who can read the
        // file whatever its mode. With another user a failed setup counts as a test failure.
        if (!c.make()) {
            EXPECT_EQ(geteuid(), 0u) << "could not set up";
            continue;
        }
        DiagCapture diag;
        EXPECT_FALSE(store.GetDword("A"));
        EXPECT_FALSE(store.SetDword("B", 2));
        EXPECT_FALSE(store.Remove("A"));
        EXPECT_FALSE(diag.lines.empty());
        // For the permission case this also gives the mode back and reads A again, so the value
        // itself is shown to have survived.
        EXPECT_TRUE(c.intact());
        EXPECT_FALSE(fs::exists(path + ".bad"));
        fs::remove_all(path);
    }
}

// The case from the field: a store with saved credentials met a moment of no free descriptors.
TEST_F(UserStoreTest, OutOfDescriptorsEveryValueSurvives)
{
    UserStore store;
    ASSERT_TRUE(store.SetBinary("3", "secret"));
    ASSERT_TRUE(store.SetDword("A", 7));
    const std::string before = ReadFile(store.FilePath());

    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // open returns the lowest free descriptor number, and the limit is one more than the highest
    // number allowed. If probe is 3, a limit of 3 permits only 0 to 2, which are all in use, so
    // the next open fails.
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    close(probe);
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe); // the next descriptor cannot be had
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The results are kept and checked only after the limit is restored, because the checks below
    // open files themselves.
    const auto a = store.GetDword("A");
    const bool set = store.SetDword("B", 2);
    setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_FALSE(a);
    EXPECT_FALSE(set);
    EXPECT_EQ(ReadFile(store.FilePath()), before);
    EXPECT_EQ(store.GetBinary("3"), "secret");
    EXPECT_EQ(store.GetDword("A"), 7u);
    EXPECT_FALSE(fs::exists(store.FilePath() + ".bad"));
}

// The settings dialog (GUI thread), the exit write (link thread) and another process each
// change their own values at the same time: every last value is in the file.
TEST_F(UserStoreTest, ConcurrentWritersLoseNoValue)
{
    // With 40 rounds the last ExitFlag is 40 % 3 = 1. Each name has a single writer, so its final
    // value is known however the writers interleave.
    constexpr uint32_t kRounds = 40;
    {
        UserStore dialog;
        UserStore exitWrite;
        std::thread gui([&] {
            for (uint32_t i = 1; i <= kRounds; ++i)
                EXPECT_TRUE(dialog.SetDword("ExitNotify", i) && dialog.SetDword("ExitFlag", i % 3));
        });
        std::thread link([&] {
            for (uint32_t i = 1; i <= kRounds; ++i) {
                EXPECT_TRUE(exitWrite.SetDword("UseProxy", i));
                // Both values go in with one Apply while the other thread keeps replacing the same
                // file. A writer that built its new file from an outdated reading would drop the
                // other's values.
                UserStore::Changes credentials;
                credentials.SetString("1", "1").SetBinary("2", "user" + std::to_string(i));
                EXPECT_TRUE(exitWrite.Apply(credentials));
            }
        });
        gui.join();
        link.join();
    }
    // Other processes (forked with no other thread running) against this one.
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        // Both threads were joined above. A fork copies only the calling thread, so a lock held by
        // another thread at that moment would stay locked in the child for good.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            UserStore store;
            // A failed EXPECT in the child would not reach the parent's results, so success
            // travels through the exit code. _exit also leaves out the destructors and exit
            // handlers copied from the parent.
            bool ok = true;
            for (uint32_t i = 1; i <= kRounds; ++i)
                ok = store.SetDword("Child" + std::to_string(c), i) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    UserStore parent;
    for (uint32_t i = 1; i <= kRounds; ++i)
        EXPECT_TRUE(parent.SetDword("WangTongUser", i));
    // All children have to finish before the file is read below, or their last values might not be
    // in it yet.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const UserStore store;
    EXPECT_EQ(store.GetDword("ExitNotify"), kRounds);
    EXPECT_EQ(store.GetDword("ExitFlag"), kRounds % 3);
    EXPECT_EQ(store.GetDword("UseProxy"), kRounds);
    EXPECT_EQ(store.GetBinary("2"), "user" + std::to_string(kRounds));
    EXPECT_EQ(store.GetDword("WangTongUser"), kRounds);
    EXPECT_EQ(store.GetDword("Child0"), kRounds);
    EXPECT_EQ(store.GetDword("Child1"), kRounds);
}

// Without the folder's lock another process could write between the read and the
// replacement: the write is refused and the file stays.
TEST_F(UserStoreTest, AWriteThatCannotTakeTheLockIsRefused)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("A", 1));
    const std::string before = ReadFile(store.FilePath());
    fs::remove(store.Folder() + "/.lock");
    // A directory under the lock's name stands for a lock that cannot be had. Once it is gone, the
    // next write has to succeed again with A still in place.
    ASSERT_TRUE(fs::create_directory(store.Folder() + "/.lock"));
    EXPECT_FALSE(store.SetDword("B", 2));
    EXPECT_EQ(ReadFile(store.FilePath()), before);
    fs::remove(store.Folder() + "/.lock");
    EXPECT_TRUE(store.SetDword("B", 2));
    EXPECT_EQ(store.GetDword("A"), 1u);
}

TEST_F(UserStoreTest, FolderOthersCouldWriteIsNeitherReadNorWritten)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("A", 7));
    const std::string before = ReadFile(store.FilePath());

    // Ours but open to everyone: not read; a write makes it ours alone again first.
    ASSERT_EQ(chmod(store.Folder().c_str(), 0777), 0);
    EXPECT_FALSE(store.GetDword("A"));
    // A survives this write although the read just before refused it: the folder is closed to
    // others first, and only then are the old values read and merged.
    ASSERT_TRUE(store.SetDword("B", 2));
    struct stat st {};
    ASSERT_EQ(stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(store.GetDword("A"), 7u);

    // Someone else's.
    const std::string withB = ReadFile(store.FilePath());
    // Picks a user id that is certain to differ from the one running the test.
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    // Giving a folder away normally takes root, so other users skip from here with the checks
    // above already done. A group of -1 leaves the group as it is.
    if (chown(store.Folder().c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a folder away";
    DiagCapture diag;
    // Root can open files whatever their mode, so the refusal has to come from looking at the
    // folder's owner and not from a failed open.
    EXPECT_FALSE(store.GetDword("A"));
    EXPECT_FALSE(store.SetDword("C", 3));
    EXPECT_FALSE(diag.lines.empty());
    EXPECT_EQ(ReadFile(store.FilePath()), withB);
    ASSERT_EQ(stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    chown(store.Folder().c_str(), geteuid(), static_cast<gid_t>(-1));
}

TEST(UserStoreFolder, WithoutEnvironmentTheAccountsHomeIsUsed)
{
    // The environment objects pile up through the test, each changing one variable on top of the
    // earlier ones. Together they show the order of choice: an absolute XDG_CONFIG_HOME, then an
    // absolute HOME with /.config, then the home in the account database. Relative paths are
    // passed over.
    ScopedEnv noXdg("XDG_CONFIG_HOME");
    ScopedEnv noHome("HOME");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(pw->pw_dir[0], '/');
    EXPECT_EQ(UserStore::DefaultFolder(), std::string(pw->pw_dir) + "/.config/Talvenor/Quorvex");

    ScopedEnv relativeHome("HOME", "relative");
    EXPECT_EQ(UserStore::DefaultFolder(), std::string(pw->pw_dir) + "/.config/Talvenor/Quorvex");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(UserStore::DefaultFolder(), "/home/someone/.config/Talvenor/Quorvex");
    ScopedEnv relativeXdg("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(UserStore::DefaultFolder(), "/home/someone/.config/Talvenor/Quorvex");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(UserStore::DefaultFolder(), "/xdg/Talvenor/Quorvex");
}

// ---- XML cursor

TEST(XmlCursor, SearchesForwardOnly)
{
    XmlCursor x;
    ASSERT_TRUE(x.SetDoc("<settings><Domain>d1/</Domain><Server><Item Port=\"80\">a</Item>"
                         "<Item>b</Item></Server><Domain>d2/</Domain></settings>"));
    ASSERT_TRUE(x.FindElem());
    EXPECT_TRUE(EqualsNoCase(x.GetTagName(), "Settings"));
    // IntoElem goes one level down and stands before the first child, so the next FindElem
    // searches the children. OutOfElem comes back to the parent, and the search goes on behind it.
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("Server"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("Item"));
    EXPECT_EQ(x.GetData(), "a");
    EXPECT_EQ(x.GetAttrib("Port"), "80");
    ASSERT_TRUE(x.FindElem("Item"));
    EXPECT_EQ(x.GetData(), "b");
    EXPECT_FALSE(x.HasAttrib("Port"));
    EXPECT_FALSE(x.FindElem("Item"));
    ASSERT_TRUE(x.OutOfElem());
    EXPECT_EQ(x.GetTagName(), "Server");
    // The first Domain stands before Server and is not seen any more.
    ASSERT_TRUE(x.FindElem("Domain"));
    EXPECT_EQ(x.GetData(), "d2/");
    EXPECT_FALSE(x.FindElem("Domain"));
    // Goes back to the start of the current level and not of the document: the search that follows
    // finds the first Domain inside settings without entering it again.
    x.ResetMainPos();
    ASSERT_TRUE(x.FindElem("Domain"));
    EXPECT_EQ(x.GetData(), "d1/");
}

TEST(XmlCursor, ChildSearchAndGbkBytesPassThrough)
{
    const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?>"
                            "<html><body><p>x</p><div>\xD6\xD0\xB9\xFA</div><div>2</div></body></html>";
    XmlCursor x;
    ASSERT_TRUE(x.SetDoc(doc));
    ASSERT_TRUE(x.FindElem("html"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("body"));
    // Searches below the current element without going down a level. It passes over the p and
    // stops at the first of the two div elements, whose data GetChildData returns.
    ASSERT_TRUE(x.FindChildElem("div"));
    EXPECT_EQ(x.GetChildData(), "\xD6\xD0\xB9\xFA");
    EXPECT_NE(x.GetDoc().find("\xD6\xD0\xB9\xFA"), std::string::npos);
    EXPECT_NE(x.GetDoc().find("gb2312"), std::string::npos);
}

TEST(XmlCursor, RejectsBrokenDocumentsAndWrites)
{
    XmlCursor x;
    // The last two: pugixml ends a declaration at "/>" and then takes its "?>" for the end
    // of a later start tag, which a reader of the text (or the stamp writer) never would.
    for (const char* bad : {"", "<a>", "<a></b>", "text only", "<a/><b/>", "<?xml /><a ?>",
                            "<?xml version=\"1.0\" /> <a b=\"1\"?>"})
        EXPECT_FALSE(x.SetDoc(bad)) << bad;
    // These hold "/>" or "?>" inside quoted values, or begin with a byte order mark, and must
    // still be accepted.
    for (const char* good : {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"/>\" ?><a b=\"?>\"/>",
                             "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>"}) {
        ASSERT_TRUE(x.SetDoc(good)) << good;
        ASSERT_TRUE(x.FindElem("a")) << good;
        // The offset counts bytes from the start of the same text that was parsed, including any
        // byte order mark. SetAttribInText finding the element there ties the two together.
        EXPECT_TRUE(SetAttribInText(good, x.ElemNameOffset(), "Ver", "2")) << good;
    }
    x.NewDoc();
    ASSERT_TRUE(x.AddElem("Settings"));
    ASSERT_TRUE(x.AddChildElem("UpdateBGPic", "http://h/p.bmp"));
    // AddChildElem leaves Settings as the current element and the new child as the child position.
    // IntoElem then lands on that child, so Ver goes on UpdateBGPic, as reading the text back
    // confirms.
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.SetAttrib("Ver", "3"));
    XmlCursor y;
    ASSERT_TRUE(y.SetDoc(x.GetDoc()));
    ASSERT_TRUE(y.FindElem("Settings"));
    ASSERT_TRUE(y.IntoElem());
    ASSERT_TRUE(y.FindElem("UpdateBGPic"));
    EXPECT_EQ(y.GetAttrib("Ver"), "3");
    EXPECT_EQ(y.GetData(), "http://h/p.bmp");
}

TEST(XmlCursor, ReferencesDecodeIntoGbkOnce)
{
    struct Case {
        const char* raw;
        std::string decoded;
        size_t unmapped;
    };
    // Decoding makes a single pass: "&amp;#65;" becomes "&#65;" and not "A". A numeric reference
    // to zero, a surrogate, a value out of range or a character GBK lacks becomes '?' and is
    // counted. Unknown or malformed references stay as written and are not counted.
    const std::vector<Case> cases = {
        {"&#25552;&#37266;", Utf8ToGbk("提醒"), 0},
        {"&#x63D0;&#X9192;", Utf8ToGbk("提") + "&#X9192;", 0}, // "X" is not a hexadecimal mark
        {"a&lt;b&gt;c&amp;d&quot;e&apos;f", "a<b>c&d\"e'f", 0},
        {"&#65;&#x42;&#0000067;", "ABC", 0},
        {"&#8364;", Utf8ToGbk("€"), 0},
        {"&#128512; &#x10FFFF; &#xD800; &#0; &#99999999999999999;", "? ? ? ? ?", 5},
        {"&#x1F600;\xD6\xD0", "?\xD6\xD0", 1},
        {"&amp;#65; &nbsp; &# ; &#x; &#12 &;& tail&", "&#65; &nbsp; &# ; &#x; &#12 &;& tail&", 0},
        {"\xD6\xD0&#22269;", "\xD6\xD0" + Utf8ToGbk("国"), 0},
    };
    for (const Case& c : cases) {
        size_t unmapped = 0;
        EXPECT_EQ(DecodeGbkReferences(c.raw, unmapped), c.decoded) << c.raw;
        EXPECT_EQ(unmapped, c.unmapped) << c.raw;
    }

    // Texts and attributes of a whole document, one diagnostic line for all its "?".
    std::vector<std::string> lines;
    SetDiagLogSink([&](std::string_view l) { lines.emplace_back(l); });
    XmlCursor x;
    // The unmappable character occurs once in the attribute and once in the text, hence one line
    // reporting 2. The doubly escaped ampersand has to come out as "&amp;", still escaped once.
    ASSERT_TRUE(x.SetDoc("<?xml version=\"1.0\" encoding=\"gb2312\"?><a t=\"&#25552;&#x1F600;\">"
                         "&#37266;&#x1F600;<b>&amp;amp;</b></a>"));
    SetDiagLogSink({});
    ASSERT_TRUE(x.FindElem("a"));
    EXPECT_EQ(x.GetAttrib("t"), Utf8ToGbk("提") + "?");
    EXPECT_EQ(x.GetData(), Utf8ToGbk("醒") + "?");
    ASSERT_TRUE(x.FindChildElem("b"));
    EXPECT_EQ(x.GetChildData(), "&amp;");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2 referenced"), std::string::npos) << lines[0];
    // Written back, the text is GBK and escaped once: it reads back the same.
    XmlCursor y;
    ASSERT_TRUE(y.SetDoc(x.GetDoc()));
    ASSERT_TRUE(y.FindElem("a"));
    EXPECT_EQ(y.GetAttrib("t"), Utf8ToGbk("提") + "?");
    ASSERT_TRUE(y.FindChildElem("b"));
    EXPECT_EQ(y.GetChildData(), "&amp;");
    EXPECT_EQ(x.GetDoc().find("\xE6\x8F\x90"), std::string::npos); // no UTF-8 "提"
}

// ---- files, program folder, version block

TEST(FileIo, AtomicWriteReplacesAndReadIsLimited)
{
    TempDir tmp;
    const std::string f = tmp.File("a.txt");
    ASSERT_TRUE(WriteFileAtomically(f, "one", 0600));
    ASSERT_TRUE(WriteFileAtomically(f, "two", 0600));
    EXPECT_EQ(ReadFileLimited(f, 10), "two");
    // A file over the limit gives no value at all, never a shortened text.
    EXPECT_FALSE(ReadFileLimited(f, 2));
    EXPECT_FALSE(ReadFileLimited(tmp.File("missing"), 10));
    EXPECT_FALSE(WriteFileAtomically(tmp.File("no/such/dir/x"), "x"));

    // Why a read failed, and new files that never replace an old one.
    int error = -1;
    EXPECT_EQ(ReadFileLimited(f, 10, &error), "two");
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(ReadFileLimited(f, 2, &error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_FALSE(ReadFileLimited(tmp.File("missing"), 10, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(ReadFileLimited(tmp.path(), 10, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(WriteNewFile(f, "three", 0600));
    // errno has to be checked before ReadFile below, whose own calls could change it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(f), "two");
    ASSERT_TRUE(WriteNewFile(tmp.File("b.txt"), "new", 0600));
    EXPECT_EQ(ReadFile(tmp.File("b.txt")), "new");
}

TEST(FileIo, StaleTemporariesOfCutWritesAreRemoved)
{
    TempDir tmp;
    const std::string target = tmp.File("Settings.xml");
    ASSERT_TRUE(WriteFileAtomically(target, "<Settings/>"));
    const timespec start = ProcessStartTime();
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_LE(start.tv_sec, now.tv_sec);
    EXPECT_GT(start.tv_sec, now.tv_sec - 24 * 3600); // this test process, not the machine
    // Creates a file and dates it age seconds before now, for both access and modification. A
    // negative age lies in the future: -60 stands for a file written one minute after the cutoff.
    auto make = [&](const std::string& name, time_t age) {
        const std::string path = tmp.File(name);
        EXPECT_TRUE(WriteNewFile(path, "x", 0600)) << name;
        const timespec times[2] = {{now.tv_sec - age, 0}, {now.tv_sec - age, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;
    };
    make(".Settings.xml.a1B2c3", 3600);  // ours, from an earlier run
    make(".Settings.xml.ZZZZZZ", 60);    // ours, too
    make(".Settings.xml.new123", -60);   // ours, but written after `before`: a write going on
    make(".Settings.xml.abc", 3600);     // not our naming
    make(".Settings.xml.abc-12", 3600);
    make(".Settings.xml.abcdefg", 3600);
    make("Settings.xml.backup", 3600);   // the user's own copy
    make("Settings.xml.a1B2c3", 3600);
    make(".Other.xml.a1B2c3", 3600);     // beside another file
    ASSERT_EQ(::mkdir(tmp.File(".Settings.xml.dir123").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), tmp.File(".Settings.xml.lnk123").c_str()), 0);

    // Only two files meet all the conditions: a leading dot, the target's full name, another dot,
    // exactly six letters or digits, and a time before the cutoff. "abc" is too short, "abcdefg"
    // too long, and "abc-12" has six characters but one is a hyphen.
    EXPECT_EQ(RemoveStaleTemporaries(target, now), 2);
    for (const char* gone : {".Settings.xml.a1B2c3", ".Settings.xml.ZZZZZZ"})
        EXPECT_FALSE(std::filesystem::exists(tmp.File(gone))) << gone;
    for (const char* kept : {"Settings.xml", ".Settings.xml.new123", ".Settings.xml.abc", ".Settings.xml.abc-12",
                             ".Settings.xml.abcdefg", "Settings.xml.backup", "Settings.xml.a1B2c3",
                             ".Other.xml.a1B2c3", ".Settings.xml.dir123"})
        EXPECT_TRUE(std::filesystem::exists(tmp.File(kept))) << kept;
    // exists() would follow the link and report on the target, so the link itself is examined.
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.File(".Settings.xml.lnk123")));
    EXPECT_EQ(ReadFile(target), "<Settings/>");
    EXPECT_EQ(RemoveStaleTemporaries(tmp.File("missing/Settings.xml"), now), 0);
}

TEST(ProgramFolder, EnvironmentOverridesExecutableFolder)
{
    {
        ScopedEnv env("QUORVEX_PROGRAM_DIR", "/tmp/qv-prog/");
        EXPECT_EQ(ProgramFolder(), "/tmp/qv-prog");
        EXPECT_EQ(ProgramFile("Settings.xml"), "/tmp/qv-prog/Settings.xml");
    }
    // An empty variable counts as not set, so the folder comes from the executable. The earlier
    // override ended with its block.
    ScopedEnv env("QUORVEX_PROGRAM_DIR", "");
    // Appending the file name from argv[0] to the folder must give the executable's path. If
    // argv[0] has no slash, rfind returns npos, adding 1 wraps to 0, and the whole name is used.
    EXPECT_EQ(ProgramFolder() + "/" + std::string(::testing::internal::GetArgvs()[0]).substr(
                  std::string(::testing::internal::GetArgvs()[0]).rfind('/') + 1),
              ExecutablePath());
}

TEST(VersionBlock, EmbeddedBlockReadsBackFromTheFile)
{
    VersionInfo own = OwnVersionInfo();
    EXPECT_EQ(own.fileVersion, "4, 0, 0, 0");
    EXPECT_EQ(own.privateBuild, "0");
    EXPECT_EQ(own.FileVersionDotted(), "4.0.0.0");
    EXPECT_EQ(own.fixed.signature, kFixedVersionSignature);
    // The high 16 bits hold the major number and the low 16 the minor, so 0x00040000 is 4.0.
    EXPECT_EQ(own.fixed.productVersionMS, 0x00040000u);
    EXPECT_EQ(BuildNumberOf(own), 0);

    // The test program reads the block out of its own file on disk, so the values compiled in and
    // the values parsed must agree.
    auto read = ReadVersionInfo(ExecutablePath());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fileVersion, own.fileVersion);
    EXPECT_EQ(0, std::memcmp(&read->fixed, &own.fixed, sizeof own.fixed));

    TempDir tmp;
    WriteFile(tmp.File("not-elf"), "hello");
    // The first 100 bytes still begin like an ELF file, but what the header points to is cut off,
    // so the reader has to check offsets against the file's size.
    WriteFile(tmp.File("truncated"), ReadFile(ExecutablePath()).substr(0, 100));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("not-elf")));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("truncated")));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("missing")));

    VersionInfo v;
    // Text that is no number, is empty, or does not fit an int gives 0; the eleven nines are not
    // clamped to the largest value.
    for (auto [text, n] : {std::pair{"12", 12}, {"x", 0}, {"", 0}, {"99999999999", 0}}) {
        v.privateBuild = text;
        EXPECT_EQ(BuildNumberOf(v), n) << text;
    }
}

// ---- posted messages

namespace {
// Copies each message's fields together with the thread it arrived on, so the test can examine
// them after delivery.
class Recorder : public MessageReceiver {
public:
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t, QByteArray, QThread*>> got;

protected:
    void OnMessage(const PostedMessage& m) override
    {
        got.emplace_back(m.id(), m.wParam(), m.lParam(), m.payload(), QThread::currentThread());
    }
};
} // namespace

TEST(Messages, PostedFromAnotherThreadArriveInOrderOnTheReceiversThread)
{
    // The ids are pinned to their numbers, so a change to the list that shifts one of them shows
    // up here.
    EXPECT_EQ(WMU_LINK_STATUS, 0x464u);
    EXPECT_EQ(WMU_TRAY_START_BLANK, 0x4CAu);
    EXPECT_EQ(WMU_BROWSER_CLOSED, 0x46Au);
    // Created on the test's thread, which makes that the thread its messages are delivered on,
    // whoever posts them.
    Recorder r;
    std::thread t([&] {
        PostMessage(&r, WMU_LINK_STATUS, 4, 1, QByteArray("reason"));
        PostMessage(&r, WMU_INDEX_SH);
    });
    t.join();
    EXPECT_FALSE(PostMessage(nullptr, WMU_INDEX_SZ));
    // No event loop runs here, so both messages wait in the queue until this call delivers them in
    // the order posted. The join above makes sure that both have been posted by then.
    QCoreApplication::sendPostedEvents(&r);
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(std::get<0>(r.got[0]), WMU_LINK_STATUS);
    EXPECT_EQ(std::get<1>(r.got[0]), 4u);
    EXPECT_EQ(std::get<3>(r.got[0]), QByteArray("reason"));
    EXPECT_EQ(std::get<4>(r.got[0]), QThread::currentThread());
    EXPECT_EQ(std::get<0>(r.got[1]), WMU_INDEX_SH);
}

TEST(DiagLog, SilentUnlessEnabledAndCapturable)
{
    std::vector<std::string> lines;
    SetDiagLogSink([&](std::string_view l) { lines.emplace_back(l); });
    DiagLogf("datatype:%d", 11);
    SetDiagLogSink({});
    // With the sink gone, this line must not reach the list, which therefore still holds one
    // entry. That entry also shows that DiagLogf adds no newline of its own.
    DiagLog("not captured");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "datatype:11");
}
