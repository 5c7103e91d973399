/*
 * Gathers the crash handler's options and installs it at start-up, then sets off a requested test
 * crash after the login. A handler that fails to install is logged and the client runs on.
 */
#include "app/crash_setup.h"

#include <QMetaObject>
#include <QObject>

#include "diag/crash_trigger.h"
#include "platform/diag_log.h"
#include "platform/program_folder.h"

void InstallCrashHandler(CrashAnswer answer, bool windowed)
{
    CrashHandlerOptions options;
    options.applicationName = "Quorvex";
    options.reporterPath = TestReporterOverride();
    options.programFolder = ProgramFolder();
    options.answer = answer;
    options.windowed = windowed;
    TestCrashTimes(&options.beginSeconds, &options.questionSeconds, &options.afterQuestionSeconds);
    if (!CMiniDumper::Init(options))
        DiagLog("crash handler not installed");
}

void CrashAfterLoginIfAsked(QObject* linkThreadObject)
{
    const TestCrash kind = RequestedTestCrash();
    if (kind == TestCrash::None)
        return;
    // Without a link thread object even LinkNull falls through and crashes on the calling thread.
    if (kind == TestCrash::LinkNull && linkThreadObject != nullptr) {
        QMetaObject::invokeMethod(linkThreadObject, [] { CrashForTest(TestCrash::LinkNull); }, Qt::QueuedConnection);
        return;
    }
    CrashForTest(kind);
}
