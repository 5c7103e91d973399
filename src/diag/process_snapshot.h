#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// What a crash dump holds of a stopped process: each thread's registers, each thread's stack,
// the list of loaded modules (file mappings and the dynamic linker's list of them) — and on
// purpose nothing else. The heap and the program's data stay out: they hold the password,
// the RePass value and the session token, and the dump travels in the clear.

struct ThreadSnapshot {
    pid_t tid = 0;
    std::string name;           // /proc/PID/task/TID/comm
    std::string regs;           // the general registers as the kernel's NT_PRSTATUS lays them out
    std::string fpregs;         // NT_FPREGSET; empty when they could not be read
    int signal = 0;             // the signal being delivered when it was stopped (0: none)
};

struct FileMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;        // in bytes
    std::string path;
};

struct MemoryRange {
    uint64_t start = 0;
    std::string bytes;
    uint64_t End() const { return start + bytes.size(); }
};

// One load segment of the core: a piece of the address space, with its bytes when the dump
// keeps them (whole pages) or without (the reader sees the mapping but not its contents).
struct CoreSegment {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string bytes; // empty, or `size` bytes
};

struct ProcessSnapshot {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t sid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string executable;     // /proc/PID/exe
    std::string command;        // comm, at most 15 bytes
    std::string firstArgument;  // argv[0] only: later arguments may carry a password
    int signal = 0;
    std::string siginfo;        // the crash's siginfo_t; empty when there was none
    std::vector<ThreadSnapshot> threads; // the crashing thread first
    std::vector<FileMapping> files;
    std::vector<CoreSegment> segments;   // every mapping, sorted, not overlapping
    std::string auxv;
    uint64_t pageSize = 4096;
};

// What the crashed program told its reporter.
struct CaptureRequest {
    pid_t pid = 0;
    pid_t crashedThread = 0;
    int signal = 0;
    uint64_t contextAddress = 0; // the signal handler's ucontext_t, 0 when there is none
    uint64_t siginfoAddress = 0; // its siginfo_t, 0 when there is none
    size_t maxStackBytes = 8u << 20; // per thread
};

// Stops every thread of the process with ptrace (the program allowed its reporter with
// PR_SET_PTRACER) and reads what a dump holds through ptrace and /proc. The threads stay
// stopped until Detach() or the object goes: the dump shows the moment of the crash.
class ProcessCapture {
public:
    ProcessCapture() = default;
    ~ProcessCapture();
    ProcessCapture(const ProcessCapture&) = delete;
    ProcessCapture& operator=(const ProcessCapture&) = delete;

    // False with `error` set when the process cannot be stopped or read.
    bool Capture(const CaptureRequest& request, ProcessSnapshot* snapshot, std::string* error);
    void Detach();
    // Lets one stopped thread run on while the others stay stopped.
    void Release(pid_t tid);

private:
    bool AttachAll(pid_t pid, std::string* error);

    struct Attached {
        pid_t tid;
        int signal;
    };
    std::vector<Attached> m_attached; // stopped
    std::vector<pid_t> m_seized;      // traced, stopped or not
    int m_mem = -1;
};

// The stack range worth keeping for one thread: from its stack pointer to the top of the
// mapping that holds it, at most `maxBytes`, and for the main thread not the argument and
// environment strings above `argStart` (0: no limit).
// Free so that tests can check the rule without a process.
struct MapsEntry {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    std::string perms;
    std::string path;
};
std::vector<MapsEntry> ParseMaps(const std::string& text);
bool StackRange(const std::vector<MapsEntry>& maps, uint64_t sp, uint64_t argStart, size_t maxBytes,
                uint64_t* start, uint64_t* end);

// The core's segments: every mapping of the process, each cut into pieces with bytes (whole
// pages holding kept ranges, as core readers expect them) and pieces without. Bytes of a kept
// page outside the kept ranges are zero, so the rest of a page never leaks into the dump.
std::vector<CoreSegment> LayoutSegments(const std::vector<MapsEntry>& maps, const std::vector<MemoryRange>& kept,
                                        uint64_t pageSize);

// Sorts ranges by address and joins overlapping and touching ones.
std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(std::vector<std::pair<uint64_t, uint64_t>> ranges);
