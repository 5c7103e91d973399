/*
 * Exercises the crash dump path from capture to upload. The upload address, settings, deadline,
 * command line and memory layout are checked on plain values. The central test starts this same
 * program again as a child with known byte patterns on its stack, on its heap, in its arguments
 * and in its environment, captures it, writes a core file and searches that file for each pattern.
 * The same core is then read back through libelf and unwound into a text report. The last tests
 * change the working directory of the whole process to steer where a dump is created, and change
 * it back afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <gelf.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/core_file.h"
#include "diag/crash_reporter.h"
#include "diag/dump_folder.h"
#include "diag/dump_upload.h"
#include "diag/process_snapshot.h"
#include "diag/stack_report.h"
#include "diag/upload_settings.h"
#include "test_paths.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// Bytes made at run time, so that no literal in the program file holds them.
std::string Pattern(char first, size_t size)
{
    // Steps through the alphabet by 7: from 'A' it gives A, H, O, V, C and so on. As 7 and 26
    // share no factor, 26 different bytes come before the first repeat. None is zero for the
    // starts used here, so a pattern passes whole as an argument or an environment value.
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(first + (i * 7) % 26);
    return s;
}

// Child and parent both use this size, and the child's loops repeat the formula of Pattern. Change
// one side alone and the searches of the core look for bytes that were never there.
constexpr size_t kSecretSize = 48;
// Capital letters mark the heap and small ones the stack, so neither pattern can match the other's
// bytes.
constexpr char kHeapFirst = 'A';
constexpr char kStackFirst = 'a';

// The child this test program becomes when started with QV_DUMP_TEST_CHILD set: a secret on
// the heap, a marker on the main thread's stack, a second thread, then it waits for its
// standard input to close.
__attribute__((noinline)) void ChildWaitsWithMarkerOnStack()
{
    // Filled in place and not through Pattern, because a std::string of 48 bytes keeps its text on
    // the heap and the marker has to be on the stack.
    char marker[kSecretSize];
    for (size_t i = 0; i < kSecretSize; ++i)
        marker[i] = static_cast<char>(kStackFirst + (i * 7) % 26);
    // Sent only once the marker is filled and the second thread started, so a parent that has read
    // this line can capture at once.
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, "ready\n", 6);
    // The capture finds the main thread blocked in this read, with the marker's frame still in
    // use. The read returns when the parent closes its end of the pipe.
    char c;
    n = ::read(STDIN_FILENO, &c, 1);
    // Keeps the marker alive until here.
    asm volatile("" : : "r"(marker) : "memory");
    ::_exit(0);
}

// Returns 0 at once in a normal test run. In the child it does not come back, because the waiting
// function ends the process itself.
int RunChildIfAsked()
{
    if (std::getenv("QV_DUMP_TEST_CHILD") == nullptr)
        return 0;
    auto* heap = static_cast<char*>(std::malloc(kSecretSize));
    for (size_t i = 0; i < kSecretSize; ++i)
        heap[i] = static_cast<char>(kHeapFirst + (i * 7) % 26);
    // Tells the compiler that the bytes may be read from outside, so that it cannot drop the
    // allocation or the stores as unused.
    asm volatile("" : : "r"(heap) : "memory");
    // Never deleted on purpose: destroying a std::thread that is still joinable ends the program.
    // The loop is there because pause returns after a handled signal.
    new std::thread([] {
        for (;;)
            ::pause();
    });
    ChildWaitsWithMarkerOnStack();
    return 0;
}

// Initialised before main, so the child turns off here and never gets to run the tests. What it
// uses from above is constexpr and needs no earlier initialisation.
const int g_child = RunChildIfAsked();

// This program started again as the child above, with an argument and an environment value
// that must stay out of a dump too.
class DumpChild {
public:
    // Reports failure through ready() alone. Whatever goes wrong, from the pipes to the start of
    // the child, leaves it false, so a test has to check it before using pid().
    DumpChild(const std::string& argSecret, const std::string& envSecret)
    {
        int in[2], out[2];
        // Close-on-exec: the child keeps only its own ends, so it sees its input close.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
        // open in the child while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        std::vector<std::string> env = {"QV_DUMP_TEST_CHILD=1", "QV_DUMP_TEST_SECRET=" + envSecret};
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        // Pointers are taken only after the last string is in env. A later insertion could move
        // the strings and leave earlier pointers dangling.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[4096];
        // readlink adds no terminator, so one byte is kept free for it. If the call fails, the
        // path becomes empty, the spawn fails and the child counts as not started.
        const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[len > 0 ? len : 0] = '\0';
        std::string arg = argSecret;
        char* argv[] = {self, arg.data(), nullptr};
        // posix_spawn returns an error number and promises nothing about the pid on failure; -1
        // keeps the destructor from waiting for a process that does not exist.
        if (posix_spawn(&m_pid, self, &fa, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        char buf[8] = {};
        // The parent's copy of the write end is closed by now, so a child that dies early gives
        // end of file here and not an endless wait. Two of the eight zeroed bytes stay untouched
        // and terminate the text.
        m_ready = m_pid > 0 && ::read(out[0], buf, 6) == 6 && std::string(buf) == "ready\n";
        ::close(out[0]);
        // Both threads exist once the main one reports.
    }
    // The order matters: closing the pipe ends the child's read and lets it exit. Waiting first
    // would block for ever, as the child would still be waiting for its input to close.
    ~DumpChild()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_ready = false;
};

} // namespace

TEST(DumpUpload, RemotePathAndItsEscapedAddress)
{
    const std::string path = DumpRemotePath("Quorvex", "4, 0, 0, 0", "0");
    EXPECT_EQ(path, "/Quorvex/DumpFile/Quorvex[4, 0, 0, 0(0)].dmp");
    // The leading slash of the path becomes %2F because an FTP address is otherwise taken relative
    // to the login folder. The later slashes stay as separators, while blanks, commas, brackets
    // and parentheses are escaped.
    EXPECT_EQ(DumpUploadAddress("127.0.0.1", 9932, path),
              "ftp://127.0.0.1:9932/%2FQuorvex/DumpFile/Quorvex%5B4%2C%200%2C%200%2C%200%280%29%5D.dmp");
    EXPECT_EQ(DumpUploadAddress("dumps.example-1.cn", 21, "/a b/c#d?e"), "ftp://dumps.example-1.cn:21/%2Fa%20b/c%23d%3Fe");
    // An IPv6 address is accepted in its brackets; the colons inside them are not taken for a
    // port.
    EXPECT_EQ(DumpUploadAddress("[::1]", 9932, "/x"), "ftp://[::1]:9932/%2Fx");
    // A host that would change what the address means is refused.
    for (const char* host : {"", "a/b", "user@host", "host:21", "h#x", "[::1", "a b"})
        EXPECT_EQ(DumpUploadAddress(host, 9932, path), "") << host;
    EXPECT_EQ(DumpUploadAddress("h", 0, path), "");
}

TEST(DumpUpload, SettingsFile)
{
    TempDir dir;
    const std::string file = dir.File(DumpUploadSettings::kFileName);
    DumpUploadSettings s;
    s.host = "ftp.example";
    s.port = 2121;
    // The angle brackets, ampersand and quotes must come back unchanged, which fails if the writer
    // does not escape them.
    s.user = "dump<er>";
    s.password = "p&w \"x\"";
    ASSERT_TRUE(WriteDumpUploadSettings(file, s));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Readable and writable by the owner only, since the file holds a password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string error;
    auto read = ReadDumpUploadSettings(file, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->host, s.host);
    EXPECT_EQ(read->port, 2121);
    EXPECT_EQ(read->user, s.user);
    EXPECT_EQ(read->password, s.password);

    // A bad port is not an error but falls back to 9932. 70000 does not fit in 16 bits and must
    // not wrap to 4464, and "21x" must not be read as 21. A missing host or broken XML refuses the
    // file.
    struct Case {
        const char* text;
        bool ok;
        uint16_t port;
    } cases[] = {
        {"<DumpUpload><Host>h</Host></DumpUpload>", true, 9932},
        {"<DumpUpload><Host>h</Host><Port>70000</Port></DumpUpload>", true, 9932},
        {"<DumpUpload><Host>h</Host><Port>21x</Port></DumpUpload>", true, 9932},
        {"<DumpUpload><Port>21</Port></DumpUpload>", false, 0},
        {"<DumpUpload><Host>h</Host>", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.text);
        // The string is shared by all cases; without this an earlier message would make a later
        // success look like a failure.
        error.clear();
        auto r = ReadDumpUploadSettings(file, &error);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text;
        if (r) {
            EXPECT_EQ(r->port, c.port) << c.text;
        }
    }
    EXPECT_FALSE(ReadDumpUploadSettings(dir.File("missing.xml"), &error));
}

TEST(DumpUpload, ControlCharactersInTheSettingsRefuseTheUpload)
{
    // Each would end an FTP command early and start another (DELE, RNFR...), or cut a value
    // short where the parser stops at a NUL.
    TempDir dir;
    const std::string file = dir.File(DumpUploadSettings::kFileName);
    const std::string head = "<DumpUpload><Host>h</Host>";
    const std::string tail = "</DumpUpload>";
    // Covers raw characters as well as decimal and hexadecimal references. The entry with a raw
    // NUL gives its length of 29 bytes, because a string built from the bare literal would end at
    // the NUL.
    const std::vector<std::pair<std::string, const char*>> refused = {
        {"<User>u&#13;&#10;DELE /Quorvex/victim</User>", "User"},
        {"<User>u\r\nDELE /Quorvex/victim</User>", "User"},
        {"<User>u\nDELE x</User>", "User"},
        {"<Password>p&#x0D;&#x0A;RMD /Quorvex</Password>", "Password"},
        {"<Password>p&#0;hidden</Password>", "Password"},
        // Past the last code point: the parser counts these around to 0 and cuts the value.
        {"<Password>p&#x100000000;hidden</Password>", "Password"},
        {"<Password>p&#4294967296;hidden</Password>", "Password"},
        {std::string("<Password>p\0hidden</Password>", 29), "Password"},
        {"<User>u&#x7F;</User>", "User"},
        {"<User>u&#9;x</User>", "User"},
    };
    for (const auto& [element, name] : refused) {
        WriteFile(file, head + element + tail);
        std::string error;
        EXPECT_FALSE(ReadDumpUploadSettings(file, &error)) << element;
        // Checks the reason too, so that a refusal for some other fault, such as a parse error,
        // does not pass.
        EXPECT_NE(error.find("control character"), std::string::npos) << element << ": " << error;
    }
    WriteFile(file, "<DumpUpload><Host>h&#13;&#10;x</Host></DumpUpload>");
    std::string error;
    EXPECT_FALSE(ReadDumpUploadSettings(file, &error));
    // What looks like one but is not stays: an ampersand, a printable reference, non-ASCII.
    WriteFile(file, head + "<User>a&amp;#13;b</User><Password>&#65;&#x42;口令</Password>" + tail);
    auto ok = ReadDumpUploadSettings(file, &error);
    ASSERT_TRUE(ok) << error;
    // The reference is decoded once: &amp; becomes an ampersand, and the "#13;" after it remains
    // plain text. A second decoding would produce the very carriage return that is refused above.
    EXPECT_EQ(ok->user, "a&#13;b");
    EXPECT_EQ(ok->password, "AB口令");
}

TEST(DumpUpload, DeadlineGrowsWithTheDumpWithinTheTimeLeft)
{
    // One minute plus a second for each 32 KiB: 4 MiB is 128 such pieces, so 60000 + 128000 =
    // 188000 ms. A second argument of 0 sets no limit; any other value caps the result, even below
    // the basic minute.
    EXPECT_EQ(DumpUploadDeadlineMs(0, 0), 60000);
    EXPECT_EQ(DumpUploadDeadlineMs(32 * 1024, 0), 61000);
    EXPECT_EQ(DumpUploadDeadlineMs(4 << 20, 0), 188000);
    EXPECT_EQ(DumpUploadDeadlineMs(4 << 20, 90000), 90000);
    EXPECT_EQ(DumpUploadDeadlineMs(0, 5000), 5000);
}

TEST(CrashReporter, ParsesTheHandlersCommandLine)
{
    ReporterOptions o;
    std::string error;
    ASSERT_TRUE(ParseReporterArgs({"--app-name", "Quorvex", "--program-dir", "/opt/q", "--answer", "yes", "--pid", "42",
                                   "--tid", "43", "--signal", "11", "--context", "0x7ffe0010", "--siginfo", "0x0",
                                   "--ready-fd", "5", "--exception", "St13runtime_error", "--windowed", "1",
                                   "--question-seconds", "120", "--deadline-seconds", "180"},
                                  &o, &error))
        << error;
    EXPECT_EQ(o.capture.pid, 42);
    EXPECT_EQ(o.capture.crashedThread, 43);
    EXPECT_EQ(o.capture.signal, 11);
    // The addresses come in hexadecimal with a 0x prefix, while the ids and the signal are
    // decimal.
    EXPECT_EQ(o.capture.contextAddress, 0x7ffe0010u);
    EXPECT_EQ(o.capture.siginfoAddress, 0u);
    EXPECT_EQ(o.readyFd, 5);
    EXPECT_EQ(o.answer, CrashAnswer::Yes);
    EXPECT_EQ(o.programFolder, "/opt/q");
    EXPECT_EQ(o.exceptionType, "St13runtime_error");
    EXPECT_TRUE(o.windowed);
    EXPECT_EQ(o.questionSeconds, 120);
    EXPECT_EQ(o.deadlineSeconds, 180);

    // Most entries carry a valid pid, so that only the option after it can be the cause of the
    // refusal. The empty list shows that a pid is required, and the last one that an option needs
    // a value.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--pid", "0"},
        {"--pid", "-3"},
        {"--pid", "1", "--signal", "x"},
        {"--pid", "1", "--context", "zz"},
        {"--pid", "1", "--answer", "maybe"},
        {"--pid", "1", "--app-name", "../x"},
        {"--pid", "1", "--what", "1"},
        {"--pid", "1", "--windowed", "yes"},
        {"--pid", "1", "--question-seconds", "0"},
        {"--pid", "1", "--deadline-seconds", "-5"},
        {"--pid"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(ParseReporterArgs(args, &o, &error)) << (args.empty() ? "" : args.back());
}

TEST(CrashDump, StackRangesAndSegments)
{
    const std::vector<MapsEntry> maps = ParseMaps(
        "55d0a0000000-55d0a0002000 r--p 00000000 08:01 1234 /usr/bin/quorvex\n"
        "7f0000000000-7f0000800000 rw-p 00000000 00:00 0 \n"
        "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0                          [stack]\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n");
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[0].path, "/usr/bin/quorvex");
    EXPECT_EQ(maps[2].path, "[stack]");

    // The range runs from the stack pointer up to the end of its mapping, cut short at argStart if
    // that is given (0 means none) and at max bytes: 0x7f0000000100 with a limit of 0x1000 ends at
    // 0x7f0000001100. The end of a mapping is exclusive, so a stack pointer equal to it finds
    // nothing.
    struct Case {
        uint64_t sp, argStart;
        size_t max;
        bool found;
        uint64_t lo, hi;
    } cases[] = {
        {0x7ffc00010000, 0, 1 << 20, true, 0x7ffc00010000, 0x7ffc00021000},
        {0x7ffc00010000, 0x7ffc00020000, 1 << 20, true, 0x7ffc00010000, 0x7ffc00020000}, // not argv/env
        {0x7f0000000100, 0, 0x1000, true, 0x7f0000000100, 0x7f0000001100},               // capped
        {0x7ffc00021000, 0, 1 << 20, false, 0, 0},                                       // past the top
        {0x100, 0, 1 << 20, false, 0, 0},                                                // no mapping
    };
    for (const Case& c : cases) {
        uint64_t lo = 0, hi = 0;
        EXPECT_EQ(StackRange(maps, c.sp, c.argStart, c.max, &lo, &hi), c.found) << std::hex << c.sp;
        if (c.found) {
            EXPECT_EQ(lo, c.lo) << std::hex << c.sp;
            EXPECT_EQ(hi, c.hi) << std::hex << c.sp;
        }
    }

    // Kept bytes sit in whole pages of zeros; the rest of each mapping is there without bytes.
    std::vector<MemoryRange> kept = {{0x7ffc00020ff0, std::string(16, 'S')}, {0x7ffc00021000 - 8, std::string(8, 'T')}};
    // The first kept range covers the last 16 bytes of the stack mapping and the second overlaps
    // its final 8. Both fall in the page at 0x7ffc00020000, which becomes a segment of its own.
    const std::vector<CoreSegment> segs = LayoutSegments(maps, kept, 0x1000);
    uint64_t covered = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
        covered += segs[i].size;
        // Segments must come in ascending order without overlap, though gaps between them are
        // allowed.
        if (i > 0) {
            EXPECT_GE(segs[i].start, segs[i - 1].start + segs[i - 1].size);
        }
        EXPECT_TRUE(segs[i].bytes.empty() || segs[i].bytes.size() == segs[i].size);
    }
    EXPECT_EQ(covered, 0x2000u + 0x800000u + 0x21000u); // every mapping but [vsyscall]
    const CoreSegment& last = segs.back();
    EXPECT_EQ(last.start, 0x7ffc00020000u);
    ASSERT_EQ(last.bytes.size(), 0x1000u);
    // Where ranges overlap the later one wins: eight S, then eight T over the other eight S.
    EXPECT_EQ(last.bytes.substr(0xff0, 16), std::string(8, 'S') + std::string(8, 'T'));
    EXPECT_EQ(last.bytes.find_first_not_of('\0'), 0xff0u);
    // The rest of the stack mapping, below the kept page, is listed with its size but without
    // bytes.
    EXPECT_TRUE(segs[segs.size() - 2].bytes.empty());
}

TEST(CrashDump, CoreOfAStoppedProcessKeepsStacksButNotHeapOrArguments)
{
    const std::string argSecret = Pattern('K', 40);
    const std::string envSecret = Pattern('k', 40);
    DumpChild child(argSecret, envSecret);
    ASSERT_TRUE(child.ready());

    ProcessSnapshot snap;
    std::string error;
    TempDir dir;
    const std::string core = dir.File("child.dmp");
    {
        // Lives until the core is written; the child is held only as long as this object exists.
        ProcessCapture capture;
        CaptureRequest request;
        request.pid = child.pid();
        // On Linux the main thread's id equals the process id. The child has not really crashed,
        // so the signal below is simply stated in the request.
        request.crashedThread = child.pid();
        request.signal = SIGSEGV;
        ASSERT_TRUE(capture.Capture(request, &snap, &error)) << error;
        ASSERT_EQ(snap.threads.size(), 2u);
        EXPECT_EQ(snap.threads[0].tid, child.pid()); // the crashed thread first
        const int fd = ::open(core.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteCoreFile(fd, snap, &error)) << error;
        ::close(fd);
    } // detached: the child runs on

    const std::string bytes = ReadFile(core);
    // Finding the marker also proves that such a search works on this file; without it the three
    // absences below would show nothing.
    EXPECT_NE(bytes.find(Pattern(kStackFirst, kSecretSize)), std::string::npos) << "the stack is in the dump";
    EXPECT_EQ(bytes.find(Pattern(kHeapFirst, kSecretSize)), std::string::npos) << "the heap is not";
    EXPECT_EQ(bytes.find(argSecret), std::string::npos) << "nor the arguments";
    EXPECT_EQ(bytes.find(envSecret), std::string::npos) << "nor the environment";

    // The file is an ELF core with a note segment first and one NT_PRSTATUS per thread.
    elf_version(EV_CURRENT);
    const int fd = ::open(core.c_str(), O_RDONLY);
    // libelf refuses to open a file before elf_version has been called, so that call has to come
    // first.
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    ASSERT_NE(elf, nullptr);
    GElf_Ehdr ehdr;
    ASSERT_NE(gelf_getehdr(elf, &ehdr), nullptr);
    EXPECT_EQ(ehdr.e_type, ET_CORE);
    GElf_Phdr note;
    ASSERT_NE(gelf_getphdr(elf, 0, &note), nullptr);
    EXPECT_EQ(note.p_type, PT_NOTE);
    // The notes are read by the file position in the program header, with no need for a section
    // table. The type asks libelf to present the data as note headers.
    Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(note.p_offset), note.p_filesz, ELF_T_NHDR);
    ASSERT_NE(data, nullptr);
    int prstatus = 0, files = 0;
    GElf_Nhdr nhdr;
    size_t namePos = 0, descPos = 0;
    // gelf_getnote returns the position of the next note and 0 when there is none, so the
    // condition both advances the loop and ends it.
    for (size_t pos = 0; (pos = gelf_getnote(data, pos, &nhdr, &namePos, &descPos)) > 0;) {
        prstatus += nhdr.n_type == NT_PRSTATUS;
        files += nhdr.n_type == NT_FILE;
    }
    // One status note for each of the child's two threads, and a single list of mapped files.
    EXPECT_EQ(prstatus, 2);
    EXPECT_EQ(files, 1);
    elf_end(elf);
    ::close(fd);

    // libdw unwinds both threads from the core and names the waiting function.
    std::vector<ThreadStack> threads;
    const int coreFd = ::open(core.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(coreFd, 0);
    ASSERT_TRUE(UnwindCore(coreFd, core, snap.executable, &threads, &error)) << error;
    ::close(coreFd);
    ASSERT_EQ(threads.size(), 2u);
    const std::string report = FormatStackReport(ReportHeader{"Quorvex", "4.0.0.0", snap.executable, child.pid(),
                                                              child.pid(), SIGSEGV, {}},
                                                 threads);
    // The name can appear only while the function has a frame of its own, which is why it is
    // marked noinline.
    EXPECT_NE(report.find("ChildWaitsWithMarkerOnStack"), std::string::npos) << report;
    EXPECT_NE(report.find("(crashed)"), std::string::npos) << report;
}

TEST(DumpFolder, OwnFolderOnlyNewFilesOwnerOnlyAndLinksReplaced)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    WriteFile(victim, "untouched");
    ASSERT_EQ(::symlink(victim.c_str(), dir.File("Quorvex.dmp").c_str()), 0);

    // The dump folder follows the working directory of the given process, here the test itself.
    // The old one is kept because the change affects the whole process, later tests included.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    {
        DumpFolder folder(::getpid());
        EXPECT_EQ(folder.FilePath("Quorvex.dmp"), dir.File("Quorvex.dmp"));
        // A dump is made in three steps, each returning 0 on success: Create opens it, the caller
        // writes through Fd, and Commit puts it in place under its name.
        ASSERT_EQ(folder.Create("Quorvex.dmp"), 0);
        ASSERT_EQ(::write(folder.Fd(), "core", 4), 4);
        ASSERT_EQ(folder.Commit(), 0);
    }
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link that was still there and report
    // its target as a regular file.
    ASSERT_EQ(::lstat(dir.File("Quorvex.dmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced, not followed";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(dir.File("Quorvex.dmp")), "core");
    EXPECT_EQ(ReadFile(victim), "untouched");

    // A folder others may write to gets nothing: the dump goes to the private folder.
    TempDir state;
    // Points the private folder into a temporary one, so the test leaves the user's own state
    // folder alone.
    ScopedEnv xdg("XDG_STATE_HOME", state.path());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    {
        DumpFolder folder(::getpid());
        EXPECT_EQ(folder.Path(), state.path() + "/Quorvex/crash");
        // The note has to name the folder that was passed over, since the dump is not where one
        // would look first.
        EXPECT_NE(folder.Note().find(dir.path()), std::string::npos) << folder.Note();
        ASSERT_EQ(folder.Create("Quorvex.dmp"), 0);
        ASSERT_EQ(::write(folder.Fd(), "private", 7), 7);
        ASSERT_EQ(folder.Commit(), 0);
    }
    // The dump from the first round is still there unchanged: the refused folder was not written
    // to.
    EXPECT_EQ(ReadFile(dir.File("Quorvex.dmp")), "core");
    EXPECT_EQ(ReadFile(state.path() + "/Quorvex/crash/Quorvex.dmp"), "private");
    ASSERT_EQ(::stat((state.path() + "/Quorvex/crash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::chdir(old), 0);
    ::chmod(dir.path().c_str(), 0700);
}

TEST(DumpFolder, WorksBelowAnyDepthThroughTheFolderDescriptor)
{
    TempDir top;
    DeepFolder deep(top.path());
    ASSERT_TRUE(deep.Made());
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // Enters by descriptor, which works however long the folder's path is.
    ASSERT_EQ(::fchdir(deep.Fd()), 0);
    int written = -1;
    {
        DumpFolder folder(::getpid());
        // The folder is named through /proc, which stays short at any depth, and an empty note
        // shows that it was used and not replaced by the private one.
        EXPECT_EQ(folder.Path(), "/proc/" + std::to_string(::getpid()) + "/cwd");
        EXPECT_TRUE(folder.Note().empty()) << folder.Note();
        ASSERT_EQ(folder.Create("Quorvex.dmp"), 0);
        ASSERT_EQ(::write(folder.Fd(), "deep", 4), 4);
        ASSERT_EQ(folder.Commit(), 0);
        // The descriptor passes to the test, which closes it further down; it has to survive the
        // end of the DumpFolder object.
        written = folder.TakeFd();
    }
    ASSERT_EQ(::chdir(old), 0);
    // The descriptor stays readable from the start, and the file has its name down there.
    char buf[8] = {};
    // pread takes its own offset, so it does not matter that the write left the file position at
    // 4. A result of 4 with room for 8 shows that the file holds nothing more.
    EXPECT_EQ(::pread(written, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "deep");
    ::close(written);
    EXPECT_EQ(deep.Read("Quorvex.dmp"), "deep");
}
