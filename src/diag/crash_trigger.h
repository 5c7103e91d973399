#pragma once

#include <string>

// Test builds only (CMake option QUORVEX_TEST_CRASHES): the environment variable
// QUORVEX_TEST_CRASH makes the client crash after its first login, in a chosen way, so that
// the crash handler and its reporter can be tested end to end. Other builds ignore it.
//
//     gui-null    null pointer write on the GUI (main) thread
//     link-null   null pointer write on the link thread
//     abort       abort() on the GUI thread
//     exception   an exception no one catches, on the GUI thread
//     threads     null pointer writes on several threads at the same moment
enum class TestCrash { None, GuiNull, LinkNull, Abort, Exception, Threads };

bool TestCrashesBuiltIn();
TestCrash RequestedTestCrash();

// In test builds QUORVEX_TEST_CRASH_REPORTER may name another reporter program (empty
// otherwise): tests use it for a reporter that is missing.
std::string TestReporterOverride();

// In test builds QUORVEX_TEST_CRASH_TIMES="BEGIN,QUESTION,AFTER" (seconds, each at least 1)
// shortens the crash path's bounds so that tests of them take seconds; false otherwise.
bool TestCrashTimes(int* beginSeconds, int* questionSeconds, int* afterQuestionSeconds);

// Crashes the calling thread (or, for Threads, several new ones) as asked; returns only for
// None.
void CrashForTest(TestCrash kind);
