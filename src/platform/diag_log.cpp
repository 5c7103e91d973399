/*
 * Sends diagnostic lines to an optional sink and, when the environment variable asks for it, to
 * stderr. DiagLogf formats and passes on to DiagLog, which cleans the line and writes it under one
 * mutex.
 */
#include "platform/diag_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/terminal_text.h"

namespace {

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& Sink()
{
    static std::function<void(std::string_view)> sink;
    return sink;
}

// Tells whether a sink is set, so that DiagLogEnabled needs no lock.
std::atomic<bool> g_hasSink{false};

bool EnvEnabled()
{
    // Read once; later changes of the variable have no effect.
    static const bool enabled = [] {
        const char* v = std::getenv("QUORVEX_DEBUG");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

} // namespace

bool DiagLogEnabled()
{
    return EnvEnabled() || g_hasSink.load(std::memory_order_relaxed);
}

void DiagLog(std::string_view line)
{
    if (!DiagLogEnabled())
        return;
    // Lines carry server text (names, versions, FTP replies): no escape sequence of theirs may
    // reach the terminal the log is read on.
    const std::string safe = TerminalSafe(line, true);
    line = safe;
    std::lock_guard lock(SinkMutex());
    // Runs with the mutex held, so a sink must not call DiagLog or SetDiagLogSink itself.
    if (Sink())
        Sink()(line);
    if (EnvEnabled()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        if (line.empty() || line.back() != '\n')
            std::fputc('\n', stderr);
    }
}

void DiagLogf(const char* format, ...)
{
    if (!DiagLogEnabled())
        return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the full length even when it cut the text: 1500 characters give a line of
    // 1023.
    DiagLog(std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

void SetDiagLogSink(std::function<void(std::string_view)> sink)
{
    std::lock_guard lock(SinkMutex());
    g_hasSink.store(static_cast<bool>(sink));
    Sink() = std::move(sink);
}
