#include "diag/stack_report.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxFrames = 128;

std::string Demangle(const char* name)
{
    if (name == nullptr)
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

std::string BaseName(const char* path)
{
    if (path == nullptr)
        return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct Walk {
    Dwfl* dwfl;
    std::vector<ThreadStack>* threads;
};

int OnFrame(Dwfl_Frame* state, void* arg)
{
    auto* stack = static_cast<ThreadStack*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation))
        return DWARF_CB_ABORT;
    // A return address points after the call: look up the call itself.
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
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
    return stack->frames.size() >= kMaxFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int OnThread(Dwfl_Thread* thread, void* arg)
{
    auto* walk = static_cast<Walk*>(arg);
    ThreadStack stack;
    stack.tid = dwfl_thread_tid(thread);
    if (dwfl_thread_getframes(thread, OnFrame, &stack) != 0 && stack.frames.size() < kMaxFrames)
        stack.error = dwfl_errmsg(-1) ? dwfl_errmsg(-1) : "";
    walk->threads->push_back(std::move(stack));
    return DWARF_CB_OK;
}

} // namespace

bool UnwindCore(const std::string& corePath, const std::string& executable, std::vector<ThreadStack>* threads,
                std::string* error)
{
    threads->clear();
    elf_version(EV_CURRENT);
    const int fd = ::open(corePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + corePath + ": " + std::strerror(errno);
        return false;
    }
    Elf* core = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    static char* debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {
        dwfl_build_id_find_elf,
        dwfl_standard_find_debuginfo,
        dwfl_offline_section_address,
        &debuginfoPath,
    };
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
        ok = dwfl_getthreads(dwfl, OnThread, &walk) == 0 || !threads->empty();
        if (!ok)
            *error = std::string("threads of ") + corePath + ": " + dwfl_errmsg(-1);
    }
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
