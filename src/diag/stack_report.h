#pragma once

#include <string>
#include <vector>

// The short text report beside a dump: who crashed and how, then each thread's stack,
// symbolised by elfutils (libdwfl unwinds the core's threads with the modules' call-frame
// information and names each frame from their symbols and line tables).

struct StackFrame {
    unsigned long long pc = 0;
    std::string function; // demangled; empty when unknown
    std::string module;   // file name of the module
    std::string source;   // "file:line" when the module has line information
};

struct ThreadStack {
    int tid = 0;
    std::string name;
    std::vector<StackFrame> frames;
    std::string error; // why the unwinding stopped early, when it did
};

// Unwinds every thread of a core file written by WriteCoreFile, read through `coreFd` (left
// open; `coreName` names it in errors). `executable` is the crashed program. Debugging
// information comes from local files only: the module itself, its .gnu_debuglink file and
// /usr/lib/debug/.build-id, never a debuginfod server. False with `error` set when the core
// cannot be read at all.
bool UnwindCore(int coreFd, const std::string& coreName, const std::string& executable,
                std::vector<ThreadStack>* threads, std::string* error);

struct ReportHeader {
    std::string applicationName;
    std::string version;     // "4.0.0.0 (build 0)"
    std::string executable;
    int pid = 0;
    int crashedThread = 0;
    int signal = 0;
    std::string exceptionType; // demangled type of an uncaught exception, or empty
};

// The report's text; the crashed thread is marked.
std::string FormatStackReport(const ReportHeader& header, const std::vector<ThreadStack>& threads);

// "SIGSEGV" for 11 and so on ("signal N" for others).
std::string SignalName(int signal);
