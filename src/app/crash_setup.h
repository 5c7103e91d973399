#pragma once

#include "diag/mini_dumper.h"

class QObject;

// Installs the crash handler for this run of the client (start-up calls it right after the
// single-instance check): the reporter beside the executable, the program folder's upload
// settings, and what the reporter does about its question. The windowed client shows the
// crash path's failure messages in message boxes; the headless client only logs them.
void InstallCrashHandler(CrashAnswer answer, bool windowed);

// Test builds: the crash QUORVEX_TEST_CRASH asks for, once the first login is done. A crash
// on the link thread runs there through `linkThreadObject`, an object living on it.
void CrashAfterLoginIfAsked(QObject* linkThreadObject);
