#include "diag/mini_dumper.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    std::string missingMessage; // "<path> 文件不存在\n"
    std::vector<std::string> fixed;
    std::vector<char*> argv;
    char pid[kNumberBytes] = {};
    char tid[kNumberBytes] = {};
    char signal[kNumberBytes] = {};
    char context[kNumberBytes] = {};
    char siginfo[kNumberBytes] = {};
    char readyFd[kNumberBytes] = {};
    size_t exceptionSlot = 0; // index in argv of the exception's type name
};

Prepared* g_prepared = nullptr;
std::atomic<pid_t> g_reportingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs a lock-free flag");
thread_local bool t_altStackReady = false;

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

// Starts the reporter and waits for it. Only async-signal-safe calls from here on.
void RunReporter(int signal, siginfo_t* info, void* context, const char* exceptionType)
{
    Prepared& p = *g_prepared;
    if (::access(p.reporterPath.c_str(), X_OK) != 0) {
        WriteAll(STDERR_FILENO, p.missingMessage.data(), p.missingMessage.size());
        return;
    }
    FormatNumber(p.pid, static_cast<unsigned long long>(::getpid()), 10);
    FormatNumber(p.tid, static_cast<unsigned long long>(CurrentThreadId()), 10);
    FormatNumber(p.signal, static_cast<unsigned long long>(signal), 10);
    FormatNumber(p.context, reinterpret_cast<uintptr_t>(context), 16);
    FormatNumber(p.siginfo, reinterpret_cast<uintptr_t>(info), 16);
    p.argv[p.exceptionSlot] = const_cast<char*>(exceptionType != nullptr ? exceptionType : "");

    // The reporter may only trace this process once it is named its tracer; it waits for a
    // byte on this socket before it starts.
    int ready[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) != 0)
        ready[0] = ready[1] = -1;
    if (ready[0] >= 0)
        FormatNumber(p.readyFd, static_cast<unsigned long long>(ready[0]), 10);
    else
        std::memcpy(p.readyFd, "-1", 3);

    // vfork: no fork handlers and no allocator locks, which a crash may hold.
    const pid_t child = ::vfork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ready[0] >= 0)
            ::fcntl(ready[0], F_SETFD, 0);
        ::execv(p.reporterPath.c_str(), p.argv.data());
        WriteAll(STDERR_FILENO, p.missingMessage.data(), p.missingMessage.size());
        ::_exit(127);
    }
    if (ready[0] >= 0)
        ::close(ready[0]);
    if (child > 0) {
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
        if (ready[1] >= 0)
            ::send(ready[1], "1", 1, MSG_NOSIGNAL);
    }
    if (ready[1] >= 0)
        ::close(ready[1]);
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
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
    p->missingMessage = p->reporterPath + " 文件不存在\n";
    const std::string folder = options.programFolder.empty() ? ProgramFolder() : options.programFolder;
    p->fixed = {p->reporterPath, "--app-name", options.applicationName, "--program-dir", folder,
                "--answer", CrashAnswerText(options.answer)};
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
