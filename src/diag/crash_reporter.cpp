/*
 * Runs the reporter's side of a crash: captures the stopped program, asks the user, then saves a
 * core dump, writes a text report beside it and uploads the dump. Control goes straight down
 * Reporter::Run, which returns early when the user declines or the dump cannot be saved; later
 * failures are logged and leave the dump in place. The report and the upload read the dump through
 * one descriptor, and the steps share one clock and one outcome object. AnnounceStart has to come
 * before Run, which closes the ready descriptor.
 */
#include "diag/crash_reporter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <cxxabi.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "diag/core_file.h"
#include "diag/dump_folder.h"
#include "diag/dump_upload.h"
#include "diag/stack_report.h"
#include "diag/upload_settings.h"
#include "platform/diag_log.h"
#include "platform/version_block.h"

namespace {

// The crashed program says when its reporter may trace it; it never takes long.
constexpr int kReadyTimeoutMs = 10000;
// Kept free at the end of the crashed program's deadline for writing the log and leaving.
constexpr long long kEndMarginMs = 2000;

// Succeeds only when the number runs to the end of the text: "12x" stops at the x and fails. `out`
// is written on success alone.
bool ToNumber(const std::string& text, int base, unsigned long long* out)
{
    // strtoull reports no error for empty text: it would give 0 with `end` at the terminator and
    // pass the check below.
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // The minus sign needs its own test because strtoull accepts it and wraps: "-1" would come
    // back as the largest unsigned value.
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-')
        return false;
    *out = v;
    return true;
}

std::string Fill(const char* format, const std::string& path, int error)
{
    char buf[4096 + 256];
    std::snprintf(buf, sizeof buf, format, path.c_str(), error);
    return buf;
}

// Turns St13runtime_error into std::runtime_error; a name that cannot be demangled is returned as
// it came, so the report still shows something.
std::string Demangled(const std::string& type)
{
    if (type.empty())
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status),
                                                  &std::free);
    return status == 0 && d ? std::string(d.get()) : type;
}

// Takes one byte and closes the descriptor, so it works once. A timeout, an interrupted poll or a
// closed peer does not stop the reporter: it goes on and lets the capture succeed or fail.
void WaitUntilReady(int fd)
{
    if (fd < 0)
        return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadyTimeoutMs) > 0) {
        char c;
        [[maybe_unused]] ssize_t n = ::read(fd, &c, 1);
    }
    ::close(fd);
}

class Reporter {
public:
    Reporter(const ReporterOptions& o, IReporterUi& ui) : m_o(o), m_ui(ui) {}

    ReporterOutcome Run()
    {
        WaitUntilReady(m_o.readyFd);
        // Stop the program first, so that the dump shows the moment of the crash and nothing
        // runs on in it while the user decides.
        ProcessSnapshot snapshot;
        std::string captureError;
        const bool captured = m_capture.Capture(m_o.capture, &snapshot, &captureError);
        // errno is read before another call can change it; EIO replaces a 0, which would later
        // pass for a good capture.
        const int captureErrno = captured ? 0 : (errno != 0 ? errno : EIO);
        if (!captured)
            DiagLog("quorvex-crash-reporter: " + captureError);
        // The crashing thread keeps the clock on its reporter, and ends it (and the program)
        // when asked to end: it must run while the others stay stopped.
        m_capture.Release(m_o.capture.crashedThread);

        DumpFolder folder(m_o.capture.pid);
        const std::string dumpName = m_o.applicationName + crash_texts::kDumpName;
        m_out.dumpPath = folder.FilePath(dumpName);
        if (!folder.Note().empty())
            DiagLog("quorvex-crash-reporter: " + folder.Note());

        // No dump file exists yet, so a No needs no cleanup; the outcome keeps result 0 and the
        // path that would have been used.
        if (!m_ui.AskToSend(crash_texts::kQuestion, m_o.applicationName, m_o.questionSeconds * 1000)) {
            DiagLog("quorvex-crash-reporter: the user did not want to send the diagnostic file");
            return m_out;
        }
        if (const int error = folder.Create(dumpName); error != 0) {
            Say(Fill(crash_texts::kCreateFailed, m_out.dumpPath, error));
            return m_out;
        }
        std::string writeError;
        // A failed capture comes through here too: its error number skips the writing and the
        // commit and leads to the save message below.
        int saveError = captureErrno;
        if (captured && !WriteCoreFile(folder.Fd(), snapshot, &writeError))
            saveError = EIO;
        // The temporary file takes the dump's name only after a complete write.
        if (saveError == 0)
            saveError = folder.Commit();
        if (saveError != 0) {
            folder.Abandon();
            if (!writeError.empty())
                DiagLog("quorvex-crash-reporter: " + writeError);
            Say(Fill(crash_texts::kSaveFailed, m_out.dumpPath, saveError));
            return m_out;
        }
        m_out.dumpWritten = true;
        DiagLog("quorvex-crash-reporter: the dump is " + m_out.dumpPath);
        // From here on the dump is read through the descriptor it was written to: its name
        // may have been taken over since.
        const int dumpFd = folder.TakeFd();

        const std::optional<VersionInfo> version = ReadVersionInfo(snapshot.executable);
        // The dump descriptor must already be out of the folder: Create for the report begins with
        // Abandon, which would close it.
        WriteTextReport(folder, dumpFd, snapshot, version);
        Upload(dumpFd, version);
        ::close(dumpFd);
        // The saved dump decides the result; a failed report or upload leaves it at 1.
        m_out.result = 1;
        return m_out;
    }

private:
    // What is left of the time the crashed program gives its reporter, less a margin for the
    // steps after the current one.
    int MillisecondsLeft() const
    {
        // With a 180 s deadline and 120 s used, 180000 - 2000 - 120000 leaves 58000 ms; a negative
        // remainder becomes 0. A steady clock is not moved by changes of the system time.
        const auto used = std::chrono::steady_clock::now() - m_start;
        const long long left = m_o.deadlineSeconds * 1000LL - kEndMarginMs
                               - std::chrono::duration_cast<std::chrono::milliseconds>(used).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

    void Say(const std::string& text)
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        DiagLog(text);
        m_ui.ShowMessage(text, m_o.applicationName, MillisecondsLeft());
    }

    // The stacks are unwound from the saved core, not the live program. If that fails, the report
    // is still written with its header and whatever threads were filled in.
    void WriteTextReport(DumpFolder& folder, int dumpFd, const ProcessSnapshot& snapshot,
                         const std::optional<VersionInfo>& version)
    {
        std::vector<ThreadStack> threads;
        std::string error;
        if (!UnwindCore(dumpFd, m_out.dumpPath, snapshot.executable, &threads, &error))
            DiagLog("quorvex-crash-reporter: " + error);
        // Names come from the snapshot, joined by thread id.
        for (ThreadStack& t : threads)
            for (const ThreadSnapshot& s : snapshot.threads)
                if (s.tid == t.tid)
                    t.name = s.name;
        ReportHeader header;
        header.applicationName = m_o.applicationName;
        header.version = version ? version->FileVersionDotted() + " (build " + version->privateBuild + ")" : "?";
        header.executable = snapshot.executable;
        header.pid = m_o.capture.pid;
        header.crashedThread = m_o.capture.crashedThread;
        header.signal = m_o.capture.signal;
        header.exceptionType = Demangled(m_o.exceptionType);
        const std::string text = FormatStackReport(header, threads);

        const std::string name = m_o.applicationName + crash_texts::kReportName;
        m_out.reportPath = folder.FilePath(name);
        int rc = folder.Create(name);
        if (rc == 0) {
            // write may take part of the text, so `done` moves on by what was accepted; EINTR
            // changes neither `done` nor `rc`, and the call is repeated.
            size_t done = 0;
            while (done < text.size() && rc == 0) {
                const ssize_t n = ::write(folder.Fd(), text.data() + done, text.size() - done);
                if (n < 0 && errno != EINTR)
                    rc = errno;
                else if (n > 0)
                    done += static_cast<size_t>(n);
            }
            rc = rc == 0 ? folder.Commit() : rc;
        }
        if (rc != 0) {
            folder.Abandon();
            DiagLog("quorvex-crash-reporter: cannot write " + m_out.reportPath + " (error " + std::to_string(rc) + ")");
        }
        // Works on the text in memory, so the log gets the first lines even when the file could
        // not be written.
        size_t pos = 0;
        for (size_t line = 0; line < kReportLinesLogged && pos < text.size(); ++line) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string::npos)
                eol = text.size();
            DiagLog(text.substr(pos, eol - pos));
            pos = eol + 1;
        }
    }

    void Upload(int dumpFd, const std::optional<VersionInfo>& version)
    {
        std::string error;
        const std::string settingsPath = m_o.programFolder + "/" + DumpUploadSettings::kFileName;
        std::optional<DumpUploadSettings> settings = ReadDumpUploadSettings(settingsPath, &error);
        if (!settings) {
            DiagLog("quorvex-crash-reporter: no upload: " + error);
            return;
        }
        // Without version information both parts are empty and the name ends in [()].dmp.
        const std::string remote = DumpRemotePath(m_o.applicationName, version ? version->fileVersion : std::string(),
                                                  version ? version->privateBuild : std::string());
        const DumpUploadResult r = UploadDump(dumpFd, m_out.dumpPath, *settings, remote, MillisecondsLeft());
        m_out.uploaded = r.ok;
        m_out.uploadAddress = r.address;
        DiagLog("quorvex-crash-reporter: upload of " + m_out.dumpPath + " to " + r.address + ": "
                + (r.ok ? std::string("done") : "failed: " + r.error));
    }

    const ReporterOptions& m_o;
    IReporterUi& m_ui;
    // Set when the Reporter is built, so the wait for the ready byte and the user's question count
    // as time used.
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    ProcessCapture m_capture;
    ReporterOutcome m_out;
};

} // namespace

// Reads flag and value pairs in any order; a repeated flag takes its last value. `o` is reset
// first and, on failure, may hold the values read so far.
bool ParseReporterArgs(const std::vector<std::string>& args, ReporterOptions* o, std::string* error)
{
    *o = ReporterOptions{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) {
            *error = "missing value after " + flag;
            return false;
        }
        const std::string& v = args[++i];
        unsigned long long n = 0;
        // In the chains below, the comma expression ending in true keeps a valid 0 from counting
        // as a failure; its assignment runs after the checks left of it pass. --ready-fd compares
        // with "-1" itself because ToNumber refuses a minus sign.
        bool ok = true;
        if (flag == "--pid")
            ok = ToNumber(v, 10, &n) && n > 0 && (o->capture.pid = static_cast<pid_t>(n)) == static_cast<pid_t>(n);
        else if (flag == "--tid")
            ok = ToNumber(v, 10, &n) && (o->capture.crashedThread = static_cast<pid_t>(n), true);
        else if (flag == "--signal")
            ok = ToNumber(v, 10, &n) && n < 128 && (o->capture.signal = static_cast<int>(n), true);
        else if (flag == "--context")
            ok = ToNumber(v, 16, &n) && (o->capture.contextAddress = n, true);
        else if (flag == "--siginfo")
            ok = ToNumber(v, 16, &n) && (o->capture.siginfoAddress = n, true);
        else if (flag == "--ready-fd")
            o->readyFd = v == "-1" ? -1 : (ToNumber(v, 10, &n) && n < 65536 ? static_cast<int>(n) : (ok = false, -1));
        else if (flag == "--app-name")
            ok = !v.empty() && v.find('/') == std::string::npos && (o->applicationName = v, true);
        else if (flag == "--program-dir")
            o->programFolder = v;
        else if (flag == "--answer")
            ok = ParseCrashAnswer(v, &o->answer);
        else if (flag == "--exception")
            o->exceptionType = v;
        else if (flag == "--windowed")
            ok = (v == "0" || v == "1") && (o->windowed = v == "1", true);
        else if (flag == "--question-seconds")
            ok = ToNumber(v, 10, &n) && n > 0 && n <= 86400 && (o->questionSeconds = static_cast<int>(n), true);
        else if (flag == "--deadline-seconds")
            ok = ToNumber(v, 10, &n) && n > 0 && n <= 86400 && (o->deadlineSeconds = static_cast<int>(n), true);
        else {
            *error = "unknown option " + flag;
            return false;
        }
        if (!ok) {
            *error = "bad value for " + flag + ": " + v;
            return false;
        }
    }
    if (o->capture.pid <= 0) {
        *error = "--pid is required";
        return false;
    }
    return true;
}

// The descriptor must be a socket, as send demands. MSG_NOSIGNAL keeps a peer that has gone from
// ending the reporter with SIGPIPE. It is left open for WaitUntilReady.
void AnnounceStart(int readyFd)
{
    if (readyFd >= 0)
        ::send(readyFd, "B", 1, MSG_NOSIGNAL);
}

ReporterOutcome RunCrashReporter(const ReporterOptions& options, IReporterUi& ui)
{
    Reporter reporter(options, ui);
    return reporter.Run();
}
