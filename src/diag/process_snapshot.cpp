/*
 * Stops the threads of another process with ptrace, copies what a debugger needs to show their
 * stacks, and arranges it as the segments of a core file. Capture drives the work: it reads
 * identity data from /proc, has AttachAll stop the threads, then collects registers and a list of
 * wanted address ranges. MergeRanges joins those ranges, their bytes are read through
 * /proc/PID/mem, and LayoutSegments spreads them over the process's mappings. The stopped threads
 * and the open memory descriptor are state of the ProcessCapture object. Both outlive Capture,
 * even when it fails, until Detach or the destructor lets them go; Release frees a single thread
 * earlier.
 */
#include "diag/process_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace {

constexpr size_t kMaxProcFileBytes = 16u << 20;
constexpr size_t kMaxModules = 4096;
constexpr size_t kMaxModuleName = 4096;
// Spent on each thread in turn, so several threads that do not stop add up their waits.
constexpr int kStopWaitMs = 3000;

std::string ProcPath(pid_t pid, const std::string& name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// A file that cannot be read gives an empty string, the same as an empty file; callers therefore
// test the content they need, as Capture does with the number of stat fields.
std::string ReadProc(const std::string& path)
{
    return ReadFileLimited(path, kMaxProcFileBytes).value_or(std::string());
}

// The names in /proc end in a newline, and other entries may end in NUL bytes; both are removed
// from the end only, so blanks inside a name survive.
std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::vector<pid_t> ListTasks(pid_t pid)
{
    std::vector<pid_t> tids;
    DIR* dir = ::opendir(ProcPath(pid, "task").c_str());
    if (dir == nullptr)
        return tids;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long tid = std::strtol(e->d_name, &end, 10);
        // Only names that are numbers from start to end count, which drops "." and "..".
        if (end != e->d_name && *end == '\0' && tid > 0)
            tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    return tids;
}

// Fields of /proc/PID/stat after the command name (which may hold blanks and brackets):
// field 3 is the state, 4 the parent, 5 the process group, 6 the session, 48 arg_start.
std::vector<std::string> StatFields(pid_t pid)
{
    std::string stat = ReadProc(ProcPath(pid, "stat"));
    std::vector<std::string> fields;
    // The last ")" ends the command name even when the name holds one itself: "12 (a) b) S 1 12"
    // gives fields[3] = "S", fields[4] = "1" and fields[5] = "12".
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return fields;
    size_t pos = close + 1;
    fields.resize(3); // 1-based numbering: fields[3] is the state
    while (pos < stat.size()) {
        while (pos < stat.size() && stat[pos] == ' ')
            ++pos;
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos)
            end = stat.size();
        if (end > pos)
            fields.push_back(Trimmed(stat.substr(pos, end - pos)));
        pos = end;
    }
    return fields;
}

// A field that is absent reads as 0, so a short stat line never leads to an access past the end.
// StatUnsigned does the same for addresses, which may not fit a signed number.
long StatNumber(const std::vector<std::string>& fields, size_t n)
{
    return n < fields.size() ? std::strtol(fields[n].c_str(), nullptr, 10) : 0;
}

unsigned long long StatUnsigned(const std::vector<std::string>& fields, size_t n)
{
    return n < fields.size() ? std::strtoull(fields[n].c_str(), nullptr, 10) : 0;
}

// The real id on the "Uid:" or "Gid:" line of /proc/PID/status.
unsigned StatusId(const std::string& status, const char* key)
{
    // The callers pass the key with a leading newline, so that it matches only at the start of a
    // line. The first number after it is the real id; strtoul skips the tab in between and stops
    // before the effective id.
    size_t p = status.find(key);
    return p == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(status.c_str() + p + std::strlen(key), nullptr, 10));
}

uint64_t StackPointerOf(const std::string& regs)
{
    user_regs_struct r {};
    // Register bytes too short for the structure give 0, an address that normally lies in no
    // mapping, so StackRange then finds no stack.
    if (regs.size() < sizeof r)
        return 0;
    std::memcpy(&r, regs.data(), sizeof r);
#if defined(__x86_64__)
    return r.rsp;
#elif defined(__aarch64__)
    return r.sp;
#else
#error "crash dumps know the registers of x86-64 and AArch64 only"
#endif
}

// Looks up one entry of the auxiliary vector. A missing type gives 0, and Capture takes 0 as "not
// there". The entry is copied out with memcpy because the string's bytes need not be aligned for
// it.
uint64_t AuxValue(const std::string& auxv, uint64_t type)
{
    for (size_t off = 0; off + sizeof(Elf64_auxv_t) <= auxv.size(); off += sizeof(Elf64_auxv_t)) {
        Elf64_auxv_t a;
        std::memcpy(&a, auxv.data() + off, sizeof a);
        if (a.a_type == type)
            return a.a_un.a_val;
        if (a.a_type == AT_NULL)
            break;
    }
    return 0;
}

} // namespace

// Turns each line of /proc/PID/maps into an entry and skips lines that do not parse or whose range
// is empty. The order of the text is kept.
std::vector<MapsEntry> ParseMaps(const std::string& text)
{
    std::vector<MapsEntry> maps;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned long long start = 0, end = 0, offset = 0;
        char perms[8] = {};
        int pathAt = 0;
        // The two skipped words are the device and the inode. %n stores where the path begins but
        // is not counted in sscanf's result, hence the test against 4. Taking the rest of the line
        // from there keeps blanks in a path; an anonymous mapping ends up with an empty path.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &pathAt) < 4
            || end <= start)
            continue;
        MapsEntry e;
        e.start = start;
        e.end = end;
        e.offset = offset;
        e.perms = perms;
        if (pathAt > 0 && static_cast<size_t>(pathAt) <= line.size())
            e.path = line.substr(static_cast<size_t>(pathAt));
        maps.push_back(std::move(e));
    }
    return maps;
}

// Picks the part of a thread's stack worth keeping: from the stack pointer up to the end of its
// mapping, cut at argStart when that lies in between, and then to maxBytes. With sp 0x7000, a
// mapping end of 0x9000, argStart 0x8800 and maxBytes 0x1000 the result is 0x7000 to 0x8000. The
// outputs stay untouched when no mapping holds sp.
bool StackRange(const std::vector<MapsEntry>& maps, uint64_t sp, uint64_t argStart, size_t maxBytes,
                uint64_t* start, uint64_t* end)
{
    for (const MapsEntry& m : maps) {
        if (sp < m.start || sp >= m.end)
            continue;
        // Nothing below the stack pointer: that is what returned frames left behind.
        const uint64_t lo = sp;
        uint64_t hi = m.end;
        if (argStart > sp && argStart < hi)
            hi = argStart;
        if (hi - lo > maxBytes)
            hi = lo + maxBytes;
        *start = lo;
        *end = hi;
        return hi > lo;
    }
    return false;
}

// Returns sorted ranges that neither overlap nor touch; empty and inverted ones are dropped first.
// For example {25,28}, {10,20}, {20,30} becomes {10,30}: the second range touches the first, and
// max keeps the end at 30 when the shorter {25,28} follows.
std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(std::vector<std::pair<uint64_t, uint64_t>> ranges)
{
    std::erase_if(ranges, [](const auto& r) { return r.second <= r.first; });
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

ProcessCapture::~ProcessCapture()
{
    Detach();
}

void ProcessCapture::Detach()
{
    // A signal that was on its way when a thread stopped is handed back to it.
    for (const Attached& a : m_attached)
        ::ptrace(PTRACE_DETACH, a.tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(a.signal)));
    // Emptying the lists and resetting m_mem makes a second call harmless, such as the
    // destructor's after an explicit Detach.
    m_attached.clear();
    m_seized.clear();
    if (m_mem >= 0)
        ::close(m_mem);
    m_mem = -1;
}

// Lets one thread run again while the others stay stopped; an unknown tid changes nothing. The
// thread stays in m_seized, which only AttachAll reads.
void ProcessCapture::Release(pid_t tid)
{
    for (auto it = m_attached.begin(); it != m_attached.end(); ++it) {
        if (it->tid != tid)
            continue;
        ::ptrace(PTRACE_DETACH, it->tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(it->signal)));
        // Erasing invalidates the iterator, so the loop must end here.
        m_attached.erase(it);
        return;
    }
}

// Fills m_attached with the threads that really stopped. Failing to seize a thread for any reason
// but its having ended gives up at once, and the threads stopped so far remain held until Detach.
bool ProcessCapture::AttachAll(pid_t pid, std::string* error)
{
    // Threads may start while the others are being stopped: go round until none is new.
    for (int round = 0; round < 100; ++round) {
        bool added = false;
        for (pid_t tid : ListTasks(pid)) {
            // m_seized also holds threads that were seized but did not stop in time, so a later
            // round neither seizes them again nor waits for them a second time.
            if (std::find(m_seized.begin(), m_seized.end(), tid) != m_seized.end())
                continue;
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                if (errno == ESRCH)
                    continue; // it ended meanwhile
                *error = "ptrace(" + std::to_string(tid) + "): " + std::strerror(errno);
                return false;
            }
            m_seized.push_back(tid);
            ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            // A thread stuck in the kernel stops only when it leaves it: it is left out rather
            // than waited for, so that a report never hangs the crashed program.
            int status = 0;
            pid_t r = 0;
            for (int waited = 0; waited < kStopWaitMs && r == 0; waited += 5) {
                // __WALL makes waitpid accept threads made by clone, which it may otherwise
                // ignore, and WNOHANG keeps the wait within the loop's bound. An interrupted call
                // is turned back into 0, so the loop tries again.
                r = ::waitpid(tid, &status, __WALL | WNOHANG);
                if (r == 0)
                    ::usleep(5000);
                else if (r < 0 && errno == EINTR)
                    r = 0;
            }
            // A thread can also end during the wait; its exit status is not a stop, so it is left
            // out like one that timed out.
            if (r != tid || !WIFSTOPPED(status))
                continue;
            // A stop for a signal on its way (not the interrupt's own stop) keeps that signal.
            const bool interruptStop = (status >> 16) == PTRACE_EVENT_STOP;
            // The interrupt's stop reads as 0x80057f, whose upper part 0x80 is PTRACE_EVENT_STOP,
            // and 0 is stored. A stop for SIGTERM reads as 0x0f7f, whose upper part is 0, and 15
            // is stored for Detach to deliver.
            m_attached.push_back({tid, interruptStop ? 0 : WSTOPSIG(status)});
            added = true;
        }
        if (!added)
            break;
    }
    if (m_attached.empty()) {
        *error = "no thread of process " + std::to_string(pid) + " could be stopped";
        return false;
    }
    return true;
}

// Fills the snapshot in a fixed order: identity from /proc, stopping the threads, registers, the
// crash context, then memory. Everything after AttachAll relies on the threads standing still,
// since stacks and registers must match. On failure the snapshot may be partly filled.
bool ProcessCapture::Capture(const CaptureRequest& request, ProcessSnapshot* snap, std::string* error)
{
    const pid_t pid = request.pid;
    *snap = ProcessSnapshot{};
    snap->pid = pid;
    snap->signal = request.signal;
    snap->pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

    std::vector<std::string> stat = StatFields(pid);
    // The session, field 6, is the last one required; a process that is gone yields no fields at
    // all.
    if (stat.size() < 7) {
        *error = "process " + std::to_string(pid) + " not found";
        return false;
    }
    snap->ppid = static_cast<pid_t>(StatNumber(stat, 4));
    snap->pgrp = static_cast<pid_t>(StatNumber(stat, 5));
    snap->sid = static_cast<pid_t>(StatNumber(stat, 6));
    const uint64_t argStart = StatUnsigned(stat, 48);
    const std::string status = ReadProc(ProcPath(pid, "status"));
    snap->uid = StatusId(status, "\nUid:");
    snap->gid = StatusId(status, "\nGid:");
    char exe[4096];
    ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), exe, sizeof exe - 1);
    snap->executable = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    snap->command = Trimmed(ReadProc(ProcPath(pid, "comm")));
    const std::string cmdline = ReadProc(ProcPath(pid, "cmdline"));
    snap->firstArgument = cmdline.substr(0, cmdline.find('\0'));

    if (!AttachAll(pid, error))
        return false;
    m_mem = ::open(ProcPath(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_mem < 0) {
        *error = "cannot read the memory of process " + std::to_string(pid) + ": " + std::strerror(errno);
        return false;
    }
    // Copies memory of the stopped process and returns how many bytes it got, which is fewer than
    // asked when the range runs into an unreadable address. Callers that need a whole structure
    // compare the count with its size.
    auto readMem = [this](uint64_t addr, void* buf, size_t len) -> size_t {
        size_t done = 0;
        while (done < len) {
            ssize_t r = ::pread(m_mem, static_cast<char*>(buf) + done, len - done, static_cast<off_t>(addr + done));
            if (r <= 0)
                break;
            done += static_cast<size_t>(r);
        }
        return done;
    };

    // The crashing thread first: a debugger shows the first thread of a core as the current one.
    std::vector<pid_t> order;
    for (const Attached& a : m_attached)
        order.push_back(a.tid);
    // The partition is stable, so the other threads keep their order. If the crashing thread could
    // not be stopped, the first one is simply another thread.
    std::stable_partition(order.begin(), order.end(), [&](pid_t t) { return t == request.crashedThread; });
    for (pid_t tid : order) {
        ThreadSnapshot t;
        t.tid = tid;
        t.name = Trimmed(ReadProc(ProcPath(pid, "task/" + std::to_string(tid) + "/comm")));
        for (const Attached& a : m_attached)
            if (a.tid == tid)
                t.signal = a.signal;
        user_regs_struct regs {};
        iovec io{&regs, sizeof regs};
        if (::ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0)
            continue; // without registers a thread says nothing
        t.regs.assign(reinterpret_cast<const char*>(&regs), sizeof regs);
        user_fpregs_struct fp {};
        iovec fio{&fp, sizeof fp};
        // The kernel sets iov_len to the number of bytes it filled in, so only those are kept. A
        // thread without floating-point registers still goes into the snapshot.
        if (::ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_FPREGSET), &fio) == 0)
            t.fpregs.assign(reinterpret_cast<const char*>(&fp), fio.iov_len);
        snap->threads.push_back(std::move(t));
    }
    if (snap->threads.empty()) {
        *error = "the registers of process " + std::to_string(pid) + " cannot be read";
        return false;
    }

    // The crashing thread is waiting in the signal handler for its reporter: the handler's
    // context holds the registers of the moment it crashed.
    ThreadSnapshot& crashed = snap->threads.front();
    // The tid is compared because the front may be another thread, whose registers must not be
    // overwritten with the crash context. OnTerminate passes no context, so for an uncaught
    // exception the registers stay as ptrace read them.
    if (request.contextAddress != 0 && crashed.tid == request.crashedThread) {
        ucontext_t uc;
        if (readMem(request.contextAddress, &uc, sizeof uc) == sizeof uc) {
            user_regs_struct r {};
            // Starting from the registers ptrace returned preserves those the signal context
            // lacks, such as the fs and gs bases.
            std::memcpy(&r, crashed.regs.data(), sizeof r);
#if defined(__x86_64__)
            const greg_t* g = uc.uc_mcontext.gregs;
            r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
            r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
            r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
            r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
            r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
            // This slot packs several segment registers; cs is in the lowest 16 bits.
            r.cs = static_cast<uint64_t>(g[REG_CSGSFS]) & 0xffff;
            // All ones means "not in a system call"; otherwise a debugger could take the crash for
            // an interrupted call, as the thread was in fact waiting in one when it was stopped.
            r.orig_rax = ~0ull;
            // The context's fpregs pointer is an address in the other process, so it goes through
            // readMem and is not followed here.
            user_fpregs_struct fp {};
            if (uc.uc_mcontext.fpregs != nullptr
                && readMem(reinterpret_cast<uint64_t>(uc.uc_mcontext.fpregs), &fp, sizeof fp) == sizeof fp)
                crashed.fpregs.assign(reinterpret_cast<const char*>(&fp), sizeof fp);
#elif defined(__aarch64__)
            std::memcpy(r.regs, uc.uc_mcontext.regs, sizeof r.regs);
            r.sp = uc.uc_mcontext.sp;
            r.pc = uc.uc_mcontext.pc;
            r.pstate = uc.uc_mcontext.pstate;
#endif
            crashed.regs.assign(reinterpret_cast<const char*>(&r), sizeof r);
        }
    }
    if (request.siginfoAddress != 0) {
        siginfo_t si;
        if (readMem(request.siginfoAddress, &si, sizeof si) == sizeof si)
            snap->siginfo.assign(reinterpret_cast<const char*>(&si), sizeof si);
    }

    snap->auxv = ReadProc(ProcPath(pid, "auxv"));
    const std::vector<MapsEntry> maps = ParseMaps(ReadProc(ProcPath(pid, "maps")));
    std::vector<std::pair<uint64_t, uint64_t>> wanted;
    for (const MapsEntry& m : maps) {
        if (!m.path.empty() && m.path[0] == '/')
            snap->files.push_back({m.start, m.end, m.offset, m.path});
        if (m.path == "[vdso]")
            wanted.emplace_back(m.start, m.end); // code of the kernel's, needed to unwind through it
        // The first page of each loaded ELF file (read-only, as on disk): its headers and
        // build id let a reader recognise the module, as in the kernel's own cores.
        char magic[SELFMAG];
        // The cheap tests come first, so memory is read only for readable, non-writable file
        // mappings that start at offset 0. With 4096-byte pages a library mapped at 0x10000 to
        // 0x38000 contributes 0x10000 to 0x11000.
        if (!m.path.empty() && m.path[0] == '/' && m.offset == 0 && m.perms.size() >= 2 && m.perms[0] == 'r'
            && m.perms[1] != 'w' && readMem(m.start, magic, SELFMAG) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0)
            wanted.emplace_back(m.start, std::min(m.end, m.start + snap->pageSize));
    }
    for (const ThreadSnapshot& t : snap->threads) {
        uint64_t lo = 0, hi = 0;
        // The registers were replaced by the crash context above, so the crashing thread's stack
        // starts at the crash and not in the signal handler. Only the main thread, whose tid
        // equals pid, has the program's arguments and environment at the top of its stack;
        // argStart cuts them off, and 0 means no cut for the others.
        if (StackRange(maps, StackPointerOf(t.regs), t.tid == pid ? argStart : 0, request.maxStackBytes, &lo, &hi))
            wanted.emplace_back(lo, hi);
    }

    // The module list as the dynamic linker keeps it, so that a debugger finds the libraries:
    // the program's dynamic section, the r_debug record and each link_map entry with its name.
    const uint64_t phdrAddr = AuxValue(snap->auxv, AT_PHDR);
    // The count comes from the process being captured, so it is capped before it sizes a buffer.
    const uint64_t phnum = std::min<uint64_t>(AuxValue(snap->auxv, AT_PHNUM), 256);
    std::vector<Elf64_Phdr> phdrs(phnum);
    if (phdrAddr != 0 && phnum != 0 && readMem(phdrAddr, phdrs.data(), phnum * sizeof(Elf64_Phdr)) == phnum * sizeof(Elf64_Phdr)) {
        // The program's headers tell an unwinder where the program and its dynamic section are.
        wanted.emplace_back(phdrAddr, phdrAddr + phnum * sizeof(Elf64_Phdr));
        // The distance between where the program was linked and where it was loaded. Headers found
        // at 0x555555554040 with a p_vaddr of 0x40 give 0x555555554000; without a PT_PHDR entry it
        // stays 0 and the linked addresses are used as they are.
        int64_t bias = 0;
        for (const Elf64_Phdr& p : phdrs)
            if (p.p_type == PT_PHDR)
                bias = static_cast<int64_t>(phdrAddr - p.p_vaddr);
        uint64_t rDebug = 0;
        for (const Elf64_Phdr& p : phdrs) {
            if (p.p_type != PT_DYNAMIC)
                continue;
            const uint64_t dynAddr = p.p_vaddr + static_cast<uint64_t>(bias);
            const size_t count = std::min<size_t>(p.p_memsz / sizeof(Elf64_Dyn), 4096);
            std::vector<Elf64_Dyn> dyn(count);
            const size_t got = readMem(dynAddr, dyn.data(), count * sizeof(Elf64_Dyn));
            wanted.emplace_back(dynAddr, dynAddr + got);
            // The dynamic linker stores the address of its r_debug record in the DT_DEBUG entry at
            // run time. Without such an entry rDebug stays 0 and the module list is skipped.
            for (size_t i = 0; i < got / sizeof(Elf64_Dyn) && dyn[i].d_tag != DT_NULL; ++i)
                if (dyn[i].d_tag == DT_DEBUG)
                    rDebug = dyn[i].d_un.d_ptr;
        }
        r_debug rd {};
        if (rDebug != 0 && readMem(rDebug, &rd, sizeof rd) == sizeof rd) {
            wanted.emplace_back(rDebug, rDebug + (rd.r_version >= 2 ? sizeof(r_debug_extended) : sizeof(r_debug)));
            std::set<uint64_t> seen;
            uint64_t lm = reinterpret_cast<uint64_t>(rd.r_map);
            // A crash may have damaged the list: an entry seen before ends the walk, so a cycle
            // cannot loop for ever, and kMaxModules bounds a long chain.
            while (lm != 0 && seen.size() < kMaxModules && seen.insert(lm).second) {
                link_map entry {};
                if (readMem(lm, &entry, sizeof entry) != sizeof entry)
                    break;
                wanted.emplace_back(lm, lm + sizeof entry);
                const uint64_t nameAddr = reinterpret_cast<uint64_t>(entry.l_name);
                if (nameAddr != 0) {
                    char name[kMaxModuleName];
                    // The name's length is unknown, so a full buffer is requested and a shorter
                    // read accepted. Only a name whose terminator was found is kept, with that
                    // byte included: "/lib/x.so" takes 10 bytes.
                    const size_t got = readMem(nameAddr, name, sizeof name);
                    const void* nul = std::memchr(name, '\0', got);
                    if (nul != nullptr)
                        wanted.emplace_back(nameAddr, nameAddr + static_cast<uint64_t>(static_cast<const char*>(nul) - name) + 1);
                }
                lm = reinterpret_cast<uint64_t>(entry.l_next);
            }
        }
    }

    std::vector<MemoryRange> exact;
    for (const auto& [lo, hi] : MergeRanges(std::move(wanted))) {
        MemoryRange range;
        range.start = lo;
        range.bytes.resize(hi - lo);
        // Sized first for the whole range, then cut to what was read; a range with nothing
        // readable is dropped.
        range.bytes.resize(readMem(lo, range.bytes.data(), range.bytes.size()));
        if (!range.bytes.empty())
            exact.push_back(std::move(range));
    }
    snap->segments = LayoutSegments(maps, exact, snap->pageSize);
    return true;
}

// Covers the mappings, in their order, with segments that do not overlap: pages holding captured
// bytes become segments with content, and the rest keep address and size but no bytes. The page
// size must be a power of two for the masks to work.
std::vector<CoreSegment> LayoutSegments(const std::vector<MapsEntry>& maps, const std::vector<MemoryRange>& kept,
                                        uint64_t pageSize)
{
    std::vector<std::pair<uint64_t, uint64_t>> pages;
    for (const MemoryRange& r : kept)
        pages.emplace_back(r.start & ~(pageSize - 1), (r.End() + pageSize - 1) & ~(pageSize - 1));
    pages = MergeRanges(std::move(pages));

    std::vector<CoreSegment> segments;
    auto withBytes = [&](uint64_t lo, uint64_t hi) {
        // Bytes of a page that were not captured stay zero, so a zero in such a segment does not
        // prove that the process had one there.
        CoreSegment seg{lo, hi - lo, std::string(hi - lo, '\0')};
        for (const MemoryRange& r : kept) {
            const uint64_t a = std::max(lo, r.start), b = std::min(hi, r.End());
            if (a < b)
                std::memcpy(seg.bytes.data() + (a - lo), r.bytes.data() + (a - r.start), b - a);
        }
        segments.push_back(std::move(seg));
    };
    for (const MapsEntry& m : maps) {
        if (m.path == "[vsyscall]")
            continue; // the kernel's page above user space
        // The cursor marks the end of what is already laid out and relies on the pages being
        // sorted. A mapping 0x1000 to 0x5000 with only page 0x2000 kept gives 0x1000 to 0x2000
        // empty, 0x2000 to 0x3000 with bytes, and 0x3000 to 0x5000 empty.
        uint64_t cursor = m.start;
        for (const auto& [lo, hi] : pages) {
            const uint64_t a = std::max(lo, m.start), b = std::min(hi, m.end);
            if (a >= b)
                continue;
            if (a > cursor)
                segments.push_back({cursor, a - cursor, {}});
            withBytes(a, b);
            cursor = b;
        }
        if (cursor < m.end)
            segments.push_back({cursor, m.end - cursor, {}});
    }
    return segments;
}
