#include "diag/mini_dumper.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/program_folder.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler calls little, but the dynamic linker may resolve a symbol on its first call.
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr size_t kNumberBytes = 24;

// Everything the handler touches, made before any crash and never freed.
struct Prepared {
    std::string reporterPath;
    std::string missingMessage; // "<path> 文件不存在"
    std::vector<std::string> fixed;
    std::vector<char*> argv;
    // The windowed client's message box for a reporter that cannot start (empty otherwise).
    std::vector<std::string> messageFixed;
    std::vector<char*> messageArgv;
    char pid[kNumberBytes] = {};
    char tid[kNumberBytes] = {};
    char signal[kNumberBytes] = {};
    char context[kNumberBytes] = {};
    char siginfo[kNumberBytes] = {};
    char readyFd[kNumberBytes] = {};
    size_t exceptionSlot = 0; // index in argv of the exception's type name
    long long beginMs = 0;
    long long capMs = 0;
};

Prepared* g_prepared = nullptr;
std::atomic<pid_t> g_reportingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs a lock-free flag");
thread_local bool t_altStackReady = false;
volatile sig_atomic_t g_endRequested = 0;

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Async-signal-safe number formatting into a prepared buffer.
void FormatNumber(char* out, unsigned long long value, unsigned base)
{
    char digits[kNumberBytes];
    size_t n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < sizeof digits - 1);
    size_t i = 0;
    if (base == 16) {
        out[i++] = '0';
        out[i++] = 'x';
    }
    while (n > 0 && i < kNumberBytes - 1)
        out[i++] = digits[--n];
    out[i] = '\0';
}

void WriteAll(int fd, const char* text, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void Say(const char* text)
{
    WriteAll(STDERR_FILENO, text, std::strlen(text));
    WriteAll(STDERR_FILENO, "\n", 1);
}

long long NowMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Ends the process as the signal would have without the handler.
[[noreturn]] void DefaultAction(int signal)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal, &sa, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), CurrentThreadId(), signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // A signal the default action ignores cannot be one of ours; end hard all the same.
    ::_exit(128 + signal);
}

void OnEndRequest(int)
{
    g_endRequested = 1;
}

// While the report runs, a request to end (the desktop's log-out, Ctrl+C, a closed terminal)
// ends the reporter and the process at once instead of waiting for them.
void CatchEndRequests()
{
    struct sigaction sa {};
    sa.sa_handler = &OnEndRequest;
    sigemptyset(&sa.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &sa, nullptr);
        sigaddset(&set, sig);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void EndChild(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

enum class ChildEnd { Exited, NeverStarted, NotBegun, PastCap, EndRequested };

// Waits for `child` within the bounds; `begunFd` (or -1) receives a byte once the child has
// begun its work. A child that has not ended in time is killed.
ChildEnd WaitBounded(pid_t child, int begunFd, long long startMs)
{
    const Prepared& p = *g_prepared;
    bool begun = begunFd < 0;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child)
            return !begun && WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ChildEnd::NeverStarted : ChildEnd::Exited;
        if (r < 0 && errno != EINTR)
            return ChildEnd::Exited;
        if (g_endRequested) {
            EndChild(child);
            return ChildEnd::EndRequested;
        }
        const long long elapsed = NowMs() - startMs;
        if (!begun) {
            pollfd pf{begunFd, POLLIN, 0};
            char c = 0;
            if (::poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN) != 0 && ::read(begunFd, &c, 1) == 1)
                begun = true;
            else if (elapsed >= p.beginMs) {
                EndChild(child);
                return ChildEnd::NotBegun;
            }
        }
        if (elapsed >= p.capMs) {
            EndChild(child);
            return ChildEnd::PastCap;
        }
        // A short nap keeps every bound within a few hundredths of a second.
        ::poll(nullptr, 0, 20);
    }
}

// Starts argv[0] with argv, `inheritFd` (or -1) left open for it; exit status 127 when it
// cannot be run. vfork: no fork handlers and no allocator locks, which a crash may hold.
pid_t StartProgram(char* const* argv, int inheritFd)
{
    const pid_t child = ::vfork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (inheritFd >= 0)
            ::fcntl(inheritFd, F_SETFD, 0);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    return child;
}

// The windowed client shows the failure in a box of its own program, the crashed one being
// unable to; the headless client and a client without a display only write it out.
void ShowMessage(const char* text)
{
    Say(text);
    Prepared& p = *g_prepared;
    if (p.messageArgv.empty())
        return;
    const pid_t child = StartProgram(p.messageArgv.data(), -1);
    if (child > 0)
        WaitBounded(child, -1, NowMs());
}

// Starts the reporter and waits for it. Only async-signal-safe calls from here on.
void RunReporter(int signal, siginfo_t* info, void* context, const char* exceptionType)
{
    Prepared& p = *g_prepared;
    CatchEndRequests();
    if (::access(p.reporterPath.c_str(), X_OK) != 0) {
        ShowMessage(p.missingMessage.c_str());
        return;
    }
    FormatNumber(p.pid, static_cast<unsigned long long>(::getpid()), 10);
    FormatNumber(p.tid, static_cast<unsigned long long>(CurrentThreadId()), 10);
    FormatNumber(p.signal, static_cast<unsigned long long>(signal), 10);
    FormatNumber(p.context, reinterpret_cast<uintptr_t>(context), 16);
    FormatNumber(p.siginfo, reinterpret_cast<uintptr_t>(info), 16);
    p.argv[p.exceptionSlot] = const_cast<char*>(exceptionType != nullptr ? exceptionType : "");

    // The reporter may only trace this process once it is named its tracer; it waits for a
    // byte on this socket before it starts, and answers with a byte once it has begun.
    int ready[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) != 0)
        ready[0] = ready[1] = -1;
    if (ready[0] >= 0)
        FormatNumber(p.readyFd, static_cast<unsigned long long>(ready[0]), 10);
    else
        std::memcpy(p.readyFd, "-1", 3);

    const long long start = NowMs();
    const pid_t child = StartProgram(p.argv.data(), ready[0]);
    if (ready[0] >= 0)
        ::close(ready[0]);
    if (child > 0) {
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
        if (ready[1] >= 0)
            ::send(ready[1], "1", 1, MSG_NOSIGNAL);
    }
    ChildEnd end = ChildEnd::NeverStarted;
    if (child > 0)
        end = WaitBounded(child, ready[1], start);
    if (ready[1] >= 0)
        ::close(ready[1]);
    switch (end) {
    case ChildEnd::Exited:
        break;
    case ChildEnd::NeverStarted:
        ShowMessage(p.missingMessage.c_str());
        break;
    case ChildEnd::NotBegun:
        Say("quorvex: the crash reporter did not begin in time and was ended");
        break;
    case ChildEnd::PastCap:
        Say("quorvex: the crash reporter took too long and was ended");
        break;
    case ChildEnd::EndRequested:
        Say("quorvex: asked to end; the crash report was abandoned");
        break;
    }
}

void Report(int signal, siginfo_t* info, void* context, const char* exceptionType)
{
    const pid_t self = CurrentThreadId();
    pid_t expected = 0;
    if (!g_reportingThread.compare_exchange_strong(expected, self)) {
        if (expected == self)
            DefaultAction(signal); // the report itself crashed
        // Another thread is reporting: one report per crash; it ends the process.
        for (;;)
            ::pause();
    }
    if (g_prepared != nullptr)
        RunReporter(signal, info, context, exceptionType);
    DefaultAction(signal);
}

void OnTerminate()
{
    // An uncaught exception: the reporter names its type; the end is SIGABRT's, as abort's.
    const char* type = nullptr;
    if (const std::type_info* t = abi::__cxa_current_exception_type())
        type = t->name();
    Report(SIGABRT, nullptr, nullptr, type);
}

std::string DefaultReporterPath()
{
    return (std::filesystem::path(ExecutablePath()).parent_path() / CMiniDumper::kReporterName).string();
}

} // namespace

bool ParseCrashAnswer(const std::string& text, CrashAnswer* answer)
{
    if (text == "ask")
        *answer = CrashAnswer::Ask;
    else if (text == "yes")
        *answer = CrashAnswer::Yes;
    else if (text == "no")
        *answer = CrashAnswer::No;
    else
        return false;
    return true;
}

const char* CrashAnswerText(CrashAnswer answer)
{
    switch (answer) {
    case CrashAnswer::Yes:
        return "yes";
    case CrashAnswer::No:
        return "no";
    case CrashAnswer::Ask:
        break;
    }
    return "ask";
}

void CMiniDumper::PrepareThread()
{
    if (t_altStackReady)
        return;
    void* stack = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t ss {};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(stack, kAltStackBytes);
        return;
    }
    // The stack stays with the thread to its end; threads here live as long as the program.
    t_altStackReady = true;
}

bool CMiniDumper::Init(const CrashHandlerOptions& options)
{
    if (g_prepared != nullptr)
        return true;
    auto* p = new Prepared;
    p->reporterPath = options.reporterPath.empty() ? DefaultReporterPath() : options.reporterPath;
    p->missingMessage = p->reporterPath + " 文件不存在";
    const std::string folder = options.programFolder.empty() ? ProgramFolder() : options.programFolder;
    const int cap = std::max(1, options.questionSeconds) + std::max(1, options.afterQuestionSeconds);
    p->beginMs = std::max(1, options.beginSeconds) * 1000LL;
    p->capMs = cap * 1000LL;
    const std::string question = std::to_string(std::max(1, options.questionSeconds));
    p->fixed = {p->reporterPath, "--app-name", options.applicationName, "--program-dir", folder,
                "--answer", CrashAnswerText(options.answer), "--windowed", options.windowed ? "1" : "0",
                "--question-seconds", question, "--deadline-seconds", std::to_string(cap)};
    for (std::string& s : p->fixed)
        p->argv.push_back(s.data());
    for (auto [flag, slot] : {std::pair{"--pid", p->pid}, {"--tid", p->tid}, {"--signal", p->signal},
                              {"--context", p->context}, {"--siginfo", p->siginfo}, {"--ready-fd", p->readyFd}}) {
        p->argv.push_back(const_cast<char*>(flag));
        p->argv.push_back(slot);
    }
    p->argv.push_back(const_cast<char*>("--exception"));
    p->exceptionSlot = p->argv.size();
    p->argv.push_back(const_cast<char*>(""));
    p->argv.push_back(nullptr);
    const std::string self = ExecutablePath();
    if (options.windowed && !self.empty()) {
        p->messageFixed = {self, kMessageOption, options.applicationName, p->missingMessage, question};
        for (std::string& s : p->messageFixed)
            p->messageArgv.push_back(s.data());
        p->messageArgv.push_back(nullptr);
    }
    g_prepared = p;

    PrepareThread();
    struct sigaction sa {};
    sa.sa_sigaction = &CMiniDumper::HandleCrash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (int sig : kFatalSignals)
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    std::set_terminate(&OnTerminate);
    return ok;
}

void CMiniDumper::HandleCrash(int signal, siginfo_t* info, void* context)
{
    Report(signal, info, context, nullptr);
}

std::string CMiniDumper::ReporterPath()
{
    return g_prepared ? g_prepared->reporterPath : std::string();
}
