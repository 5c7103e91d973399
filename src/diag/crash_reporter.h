#pragma once

#include <string>
#include <vector>

#include "diag/mini_dumper.h"
#include "diag/process_snapshot.h"

// The reporter program's work, without its window: it is started by the crash handler of a
// crashed program, stops that program, asks whether to send the diagnostic file, writes the
// dump (ELF core) and a short text report into the program's working folder, and uploads
// the dump. Its dialog is behind IReporterUi so that all of this runs without a display.

struct ReporterOptions {
    CaptureRequest capture;
    std::string applicationName = "Quorvex";
    std::string programFolder;   // where the upload settings live
    CrashAnswer answer = CrashAnswer::Ask;
    int readyFd = -1;            // the crashed program writes a byte once we may trace it
    std::string exceptionType;   // mangled type name of an uncaught exception
    bool windowed = false;       // the windowed client: messages in boxes when there is a display
    int questionSeconds = 120;   // an unanswered question counts as No after this
    int deadlineSeconds = 180;   // the crashed program ends its reporter after this
};

// The crash handler's command line (argv[0] excluded). False with `error` on a bad one.
bool ParseReporterArgs(const std::vector<std::string>& args, ReporterOptions* options, std::string* error);

class IReporterUi {
public:
    virtual ~IReporterUi() = default;
    // The yes/no question; true for Yes. Unanswered after `timeoutMs`: No.
    virtual bool AskToSend(const std::string& question, const std::string& caption, int timeoutMs) = 0;
    // A message with an OK button, closed by itself after `timeoutMs`.
    virtual void ShowMessage(const std::string& text, const std::string& caption, int timeoutMs) = 0;
};

// The answer given beforehand, and messages on standard error only: the headless client, no
// display, or a choice made on the command line.
class FixedAnswerUi final : public IReporterUi {
public:
    explicit FixedAnswerUi(bool send) : m_send(send) {}
    bool AskToSend(const std::string&, const std::string&, int) override { return m_send; }
    void ShowMessage(const std::string&, const std::string&, int) override {}

private:
    bool m_send;
};

struct ReporterOutcome {
    int result = 0;              // 1: the report was made; 0: the system's default handling
    std::string dumpPath;        // set once known
    std::string reportPath;
    bool dumpWritten = false;
    bool uploaded = false;
    std::string uploadAddress;
};

namespace crash_texts {
inline constexpr const char* kQuestion = "程序发生意外,是否发送诊断文件给应用程序提供者?";
// Filled with the path and the error number.
inline constexpr const char* kCreateFailed = "在'%s'创建 dump 文件失败,(错误号 %d)";
inline constexpr const char* kSaveFailed = "保存文件到 '%s'失败,(错误号: %d)";
inline constexpr const char* kDumpName = ".dmp";
inline constexpr const char* kReportName = ".txt";
} // namespace crash_texts

// Tells the crashed program, first thing, that its reporter runs: it ends a reporter that
// stays silent, and waits for one that spoke up within its bounds.
void AnnounceStart(int readyFd);

// Every message also goes to standard error and the diagnostic log.
ReporterOutcome RunCrashReporter(const ReporterOptions& options, IReporterUi& ui);

// Lines of the text report put into the diagnostic log.
inline constexpr size_t kReportLinesLogged = 12;
