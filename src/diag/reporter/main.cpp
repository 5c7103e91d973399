// quorvex-crash-reporter: started by the crash handler of a crashed Quorvex, never by hand.
// It asks whether to send the diagnostic file, writes the dump and its text report into the
// crashed program's working folder and uploads the dump.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>

#include "diag/crash_reporter.h"
#include "diag/reporter/reporter_dialog.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    ReporterOptions options;
    std::string error;
    if (!ParseReporterArgs(args, &options, &error)) {
        std::fprintf(stderr, "quorvex-crash-reporter: %s\n", error.c_str());
        return 2;
    }

    AnnounceStart(options.readyFd);
    // The debugging information of the stack walk comes from local files only; this keeps
    // elfutils' own network lookup asleep as well.
    ::unsetenv("DEBUGINFOD_URLS");
    // The crashed program ends a reporter past its deadline; a reporter whose program has
    // gone meanwhile ends itself just the same.
    ::alarm(static_cast<unsigned>(options.deadlineSeconds));

    ReporterOutcome outcome;
    if ((options.answer == CrashAnswer::Ask || options.windowed) && PrepareDisplay()) {
        QApplication app(argc, argv);
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            std::unique_ptr<DialogReporterUi> ui = options.answer == CrashAnswer::Ask
                                                       ? std::make_unique<DialogReporterUi>()
                                                       : std::make_unique<DialogReporterUi>(options.answer == CrashAnswer::Yes);
            outcome = RunCrashReporter(options, *ui);
            return outcome.result == 1 ? 0 : 1;
        }
    }
    // No one to ask: the answer given on the command line, else No.
    FixedAnswerUi ui(options.answer == CrashAnswer::Yes);
    outcome = RunCrashReporter(options, ui);
    return outcome.result == 1 ? 0 : 1;
}
