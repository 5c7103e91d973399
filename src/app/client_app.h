#pragma once

#include "diag/mini_dumper.h"

// The windowed client: single instance, the hub, the code table, the login on the link
// thread with its dialog, and after the first login the main frame, the tray icon and the
// tracking page. Returns the program's exit code.
// `crashAnswer`: what the crash reporter does about its question (--crash-report).
int RunWindowedClient(int argc, char** argv, CrashAnswer crashAnswer = CrashAnswer::Ask);
