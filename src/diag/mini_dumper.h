#pragma once

#include <csignal>
#include <string>

// What the reporter does about the question "send the diagnostic file?".
enum class CrashAnswer {
    Ask, // show the question when there is a display; without one the answer is No
    Yes,
    No,
};

// "ask", "yes", "no" (the command-line spelling); false for anything else.
bool ParseCrashAnswer(const std::string& text, CrashAnswer* answer);
const char* CrashAnswerText(CrashAnswer answer);

struct CrashHandlerOptions {
    std::string applicationName = "Quorvex";
    // The reporter program; empty: quorvex-crash-reporter in the folder of the executable.
    std::string reporterPath;
    // Where the upload settings live (the program folder).
    std::string programFolder;
    CrashAnswer answer = CrashAnswer::Ask;
    // The windowed client shows its failure messages in a message box (when there is a
    // display); the headless client only logs them.
    bool windowed = false;
    // Bounds of the crash path, so that a crashed client always ends: a reporter that has not
    // said it began within `beginSeconds` is ended; the question counts as No after
    // `questionSeconds`; the whole path ends `afterQuestionSeconds` after that at the latest.
    int beginSeconds = 10;
    int questionSeconds = 120;
    int afterQuestionSeconds = 60;
};

// The crash handler of last resort. Init prepares everything a crash needs (the reporter's
// path and arguments, an alternate signal stack) and installs the handler for SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT, and for uncaught C++ exceptions (std::set_terminate).
//
// On a crash the handler does only what is safe in a signal handler: it starts the reporter
// (vfork and exec), lets it trace this process (PR_SET_PTRACER), waits for it, and then ends
// the process with the signal's default action, so that the exit status and any core file
// policy stay the system's. The wait is bounded (see CrashHandlerOptions): a reporter past its
// time is killed, and SIGTERM, SIGINT or SIGHUP during the wait kill it and end the process at
// once. The first crashing thread reports; another thread crashing at the same time waits for
// the end; a crash inside the report goes straight to the default action.
class CMiniDumper {
public:
    static constexpr const char* kReporterName = "quorvex-crash-reporter";
    // The windowed client's own option that shows one crash message in a box:
    // quorvex --crash-message CAPTION TEXT SECONDS
    static constexpr const char* kMessageOption = "--crash-message";

    // Called once by start-up; later calls change nothing. True when the handler is installed.
    static bool Init(const CrashHandlerOptions& options);

    // Gives the calling thread an alternate signal stack of its own, so that a stack overflow
    // on it still reaches the handler. Init does it for its own thread.
    static void PrepareThread();

    // The signal handler itself (installed by Init).
    static void HandleCrash(int signal, siginfo_t* info, void* context);

    // The path Init resolved (empty before Init).
    static std::string ReporterPath();
};
