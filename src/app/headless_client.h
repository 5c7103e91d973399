#pragma once

#include <string>
#include <vector>

#include "login/login_logic.h"
#include "diag/mini_dumper.h"
#include "watch/watch_list.h"

// `quorvex --headless`: the client without windows, for servers and terminals. It runs the
// same login logic, link and session control as the windowed client, validates the login
// with the service's web page itself, subscribes as the windowed client does, and prints the
// link state, the two index lines as the status bar shows them, one line per pushed pop-up
// message, once a minute when the quotes last came (and why the feed counts as stale, as the
// link pane's tooltip says) and, when asked, the top rows of the quote table once a second.
struct HeadlessOptions {
    std::string user;         // UTF-8 as typed
    std::string password;
    std::string passwordFile; // a file of mode 0600 (or stricter) holding the password
    bool anonymous = false;
    int top = 0;              // rows of the quote table to print each second (0: none)
    int sortColumn = 3;       // data column to sort by (3: 涨幅%)
    bool ascending = false;
    int durationSeconds = 0;  // 0: run until interrupted
    bool watch = false;       // print the watched rows once a second
    std::vector<std::string> watchCodes; // --watch CODES; empty: the stored list
    // --alert CODE:CONDITION...: alerts of this run only, beside the stored ones.
    std::vector<std::pair<std::string, AlertConditions>> alerts;
    CrashAnswer crashAnswer = CrashAnswer::No; // no one to ask: no report unless told
    bool showHelp = false;
    bool showVersion = false;
    std::string error;        // set when the options cannot be used
    // The session control's periods. Not an option of the program: tests shorten them.
    SessionTimings timings;
    // How often the time of the latest quote report is printed; tests shorten it too.
    int feedLineMs = 60000;
};

HeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& args);
std::string HeadlessUsage();

// Reads a password file; refuses one that others can read or write. Empty on failure with
// `error` set.
std::string ReadPasswordFile(const std::string& path, std::string* error);

// Runs the headless client inside an existing QCoreApplication; returns the exit code:
// 0 after --duration, 1 when the login failed for good (its message printed), 2 for bad
// options.
int RunHeadless(const HeadlessOptions& options);

// The headless client from the command line (--help, bad options, then RunHeadless in a
// QCoreApplication of its own). The options live on the heap and the stack they were parsed
// on is wiped, so a password given on the command line is not in a crash dump's stacks.
int RunHeadlessClient(int argc, char** argv);
