/*
 * Turns a core file into per-thread stacks and prints them as text. UnwindCore opens the core with
 * libelf, has libdwfl report its modules and attach to its threads, then lets OnThread run for a
 * thread and OnFrame for its frames, filling the caller's vector. When libdwfl needs a module or
 * its debugging file, it calls the two Find callbacks, which offer candidate paths to OpenMatching
 * and take the first whose build id fits. The callbacks learn the crashed program's path through
 * t_executable, so that has to be set before modules are reported. FormatStackReport works from
 * the finished vector alone.
 */
#include "diag/stack_report.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <cxxabi.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bounds the report for deep recursion: the walk starts at the innermost frame, so the 128 frames
// nearest the crash are kept.
constexpr size_t kMaxFrames = 128;

// A name that is not a mangled C++ one, such as main, gives a nonzero status and is returned as it
// stands; null gives an empty string. The demangler allocates its result with malloc, hence
// std::free as the deleter.
std::string Demangle(const char* name)
{
    if (name == nullptr)
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// "/usr/lib/libm.so.6" gives "libm.so.6"; a path without a slash comes back whole.
std::string BaseName(const char* path)
{
    if (path == nullptr)
        return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The stack walk reads debugging information from local files only: a crash must not tell
// anyone which libraries the user runs, nor wait on a server. elfutils' standard callbacks ask
// the servers named in DEBUGINFOD_URLS; these do not.
constexpr const char* kDebugRoot = "/usr/lib/debug";

// Two lowercase digits per byte, high half first, so 0x0f becomes "0f". The leading zero matters,
// as BuildIdPath splits the text by position.
std::string BuildIdText(const unsigned char* bits, int size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < size; ++i) {
        out += kHex[bits[i] >> 4];
        out += kHex[bits[i] & 15];
    }
    return out;
}

// True when the ELF file open at `fd` has the module's build id (any file when the module has
// none).
bool SameBuildId(Dwfl_Module* mod, int fd)
{
    const unsigned char* want = nullptr;
    GElf_Addr vaddr = 0;
    const int wantSize = dwfl_module_build_id(mod, &want, &vaddr);
    if (wantSize <= 0)
        return true;
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr)
        return false;
    const void* have = nullptr;
    // Without a build id in the file the result is 0 or negative. It then differs from the
    // positive wantSize, and memcmp never sees an unset pointer.
    const ssize_t haveSize = dwelf_elf_gnu_build_id(elf, &have);
    const bool same = haveSize == wantSize && std::memcmp(have, want, static_cast<size_t>(wantSize)) == 0;
    // The bytes at `have` belong to this Elf handle, so it may end only after the comparison. The
    // descriptor stays open; OpenMatching decides what becomes of it.
    elf_end(elf);
    return same;
}

// The first of `candidates` that opens and has the module's build id; its path in `found`.
int OpenMatching(Dwfl_Module* mod, const std::vector<std::string>& candidates, std::string* found)
{
    for (const std::string& path : candidates) {
        // Drops the empty strings that stand for "no candidate", and also relative names, which
        // would be looked up in the reporter's own working folder.
        if (path.empty() || path[0] != '/')
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (SameBuildId(mod, fd)) {
            *found = path;
            // The descriptor passes to the caller still open; those of rejected files are closed
            // here.
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// Bytes ab cd ef with the suffix ".debug" give /usr/lib/debug/.build-id/ab/cdef.debug. The first
// byte names the folder and the rest the file, so an id under two bytes has no such path; the
// empty result, also given for a missing id, is skipped by OpenMatching.
std::string BuildIdPath(Dwfl_Module* mod, const char* suffix)
{
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    const int size = dwfl_module_build_id(mod, &bits, &vaddr);
    if (size < 2)
        return {};
    const std::string hex = BuildIdText(bits, size);
    return std::string(kDebugRoot) + "/.build-id/" + hex.substr(0, 2) + "/" + hex.substr(2) + suffix;
}

// Carries the program's path from UnwindCore to FindElfLocal, whose arguments have no place for
// it. Being per thread, it keeps walks on different threads from overwriting each other's path.
thread_local std::string t_executable;

// The module's file as the core names it, or the crashed program for its own module.
int FindElfLocal(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, char** fileName, Elf** elfp)
{
    *elfp = nullptr;
    std::string found;
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    // Without a build id to tell them apart, only the file the core names will do.
    const bool identified = dwfl_module_build_id(mod, &bits, &vaddr) > 0;
    const int fd = OpenMatching(mod,
                                {*fileName != nullptr ? *fileName : "", identified ? t_executable : std::string(),
                                 BuildIdPath(mod, "")},
                                &found);
    // libdwfl owns this name as a malloc'd string, so the old one is freed and the new one made
    // with strdup. It must name the file really opened, because FindDebuginfoLocal derives its
    // folders from the module's file name.
    if (fd >= 0 && (*fileName == nullptr || found != *fileName)) {
        std::free(*fileName);
        *fileName = ::strdup(found.c_str());
    }
    return fd;
}

// The module's separate debugging file: by its .gnu_debuglink name beside the module, in its
// .debug folder and under /usr/lib/debug, or by build id under /usr/lib/debug/.build-id. The
// module itself was already read by the caller.
int FindDebuginfoLocal(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, const char* fileName, const char* debuglink,
                       GElf_Word, char** debuginfoFileName)
{
    std::vector<std::string> candidates{BuildIdPath(mod, ".debug")};
    // The link must be a bare file name: one with a slash could lead out of the folders searched
    // below.
    if (debuglink != nullptr && *debuglink != '\0' && std::strchr(debuglink, '/') == nullptr && fileName != nullptr) {
        // For /opt/app/bin/prog and the link prog.debug this tries /opt/app/bin/prog.debug,
        // /opt/app/bin/.debug/prog.debug and /usr/lib/debug/opt/app/bin/prog.debug, in that order,
        // after the build id path.
        std::string dir = fileName;
        dir = dir.substr(0, dir.rfind('/'));
        candidates.push_back(dir + "/" + debuglink);
        candidates.push_back(dir + "/.debug/" + debuglink);
        candidates.push_back(kDebugRoot + dir + "/" + debuglink);
    }
    std::string found;
    const int fd = OpenMatching(mod, candidates, &found);
    if (fd >= 0)
        *debuginfoFileName = ::strdup(found.c_str());
    return fd;
}

// Passed through libdwfl's untyped argument to OnThread; both pointers are borrowed from
// UnwindCore and outlive the walk.
struct Walk {
    Dwfl* dwfl;
    std::vector<ThreadStack>* threads;
};

// Appends one frame to the ThreadStack behind `arg`. A frame in no known module still goes in with
// its bare address, so the numbering has no gaps.
int OnFrame(Dwfl_Frame* state, void* arg)
{
    auto* stack = static_cast<ThreadStack*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation))
        return DWARF_CB_ABORT;
    // A return address points after the call: look up the call itself.
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
    // The report shows the unchanged pc, while names and lines come from `lookup`. If a five-byte
    // call at 0x1000 ends its function, the return address 0x1005 may belong to the next function,
    // but 0x1004 is still inside the call.
    StackFrame f;
    f.pc = pc;
    Dwfl* dwfl = dwfl_thread_dwfl(dwfl_frame_thread(state));
    if (Dwfl_Module* mod = dwfl_addrmodule(dwfl, lookup)) {
        const char* modName = nullptr;
        dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, &modName, nullptr);
        f.module = BaseName(modName);
        GElf_Off offset = 0;
        GElf_Sym sym;
        f.function = Demangle(dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr));
        if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
            int lineNo = 0;
            if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr))
                f.source = BaseName(file) + ":" + std::to_string(lineNo);
        }
    }
    stack->frames.push_back(std::move(f));
    // Aborting at the cap makes dwfl_thread_getframes return nonzero, just as a failure does;
    // OnThread tells the two apart by the frame count.
    return stack->frames.size() >= kMaxFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int OnThread(Dwfl_Thread* thread, void* arg)
{
    auto* walk = static_cast<Walk*>(arg);
    ThreadStack stack;
    stack.tid = dwfl_thread_tid(thread);
    if (dwfl_thread_getframes(thread, OnFrame, &stack) != 0 && stack.frames.size() < kMaxFrames)
        stack.error = dwfl_errmsg(-1) ? dwfl_errmsg(-1) : "";
    // Frames found before a failure are kept, and the walk goes on to the next thread, so one
    // damaged stack does not cost the others.
    walk->threads->push_back(std::move(stack));
    return DWARF_CB_OK;
}

} // namespace

bool UnwindCore(int coreFd, const std::string& corePath, const std::string& executable,
                std::vector<ThreadStack>* threads, std::string* error)
{
    threads->clear();
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    // Works on a duplicate, so that closing it at the end leaves the caller's descriptor open.
    const int fd = ::fcntl(coreFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *error = "cannot read " + corePath + ": " + std::strerror(errno);
        return false;
    }
    Elf* core = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    static char* debuginfoPath = nullptr;
    // Static because the Dwfl keeps a pointer to this table rather than a copy.
    static const Dwfl_Callbacks callbacks = {
        FindElfLocal,
        FindDebuginfoLocal,
        dwfl_offline_section_address,
        &debuginfoPath,
    };
    t_executable = executable;
    Dwfl* dwfl = core ? dwfl_begin(&callbacks) : nullptr;
    bool ok = false;
    if (!dwfl) {
        *error = std::string("cannot read ") + corePath + ": " + (core ? dwfl_errmsg(-1) : elf_errmsg(-1));
    } else if (dwfl_core_file_report(dwfl, core, executable.c_str()) < 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        *error = std::string("modules of ") + corePath + ": " + dwfl_errmsg(-1);
    } else if (dwfl_core_file_attach(dwfl, core) < 0) {
        *error = std::string("threads of ") + corePath + ": " + dwfl_errmsg(-1);
    } else {
        Walk walk{dwfl, threads};
        // A walk that fails after delivering at least one thread still counts as success: a
        // partial report is worth having.
        ok = dwfl_getthreads(dwfl, OnThread, &walk) == 0 || !threads->empty();
        if (!ok)
            *error = std::string("threads of ") + corePath + ": " + dwfl_errmsg(-1);
    }
    // The Dwfl refers to the core's Elf handle and that handle to the descriptor, so they are
    // released in this order.
    if (dwfl)
        dwfl_end(dwfl);
    if (core)
        elf_end(core);
    ::close(fd);
    return ok;
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(signal);
    }
}

std::string FormatStackReport(const ReportHeader& h, const std::vector<ThreadStack>& threads)
{
    std::string out = h.applicationName + " " + h.version + " crashed: " + SignalName(h.signal);
    if (!h.exceptionType.empty())
        out += " (uncaught exception " + h.exceptionType + ")";
    out += " in thread " + std::to_string(h.crashedThread) + "\n";
    out += "process " + std::to_string(h.pid) + ", " + h.executable + "\n";
    for (const ThreadStack& t : threads) {
        out += "\nThread " + std::to_string(t.tid);
        if (!t.name.empty())
            out += " \"" + t.name + "\"";
        if (t.tid == h.crashedThread)
            out += " (crashed)";
        out += ":\n";
        for (size_t i = 0; i < t.frames.size(); ++i) {
            const StackFrame& f = t.frames[i];
            char head[64];
            // Frame 0 at 0x401136 prints as "  #0  0x0000000000401136 "; the index is padded to
            // two places so that addresses line up up to frame 99. The longest possible head is 43
            // characters, which fits the buffer.
            std::snprintf(head, sizeof head, "  #%-2zu 0x%016llx ", i, f.pc);
            out += head;
            out += f.function.empty() ? "??" : f.function;
            if (!f.module.empty())
                out += " (" + f.module + ")";
            if (!f.source.empty())
                out += " at " + f.source;
            out += "\n";
        }
        if (!t.error.empty())
            out += "  (unwinding stopped: " + t.error + ")\n";
    }
    return out;
}
