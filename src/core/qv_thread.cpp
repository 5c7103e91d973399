#include "core/qv_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/diag_log.h"

namespace {

// Windows-style thread priority levels to a nice value: each level is five nice steps, and the
// idle (-15) and time-critical (15) levels land on the ends of the range.
int NiceForPriority(int32_t priority)
{
    return std::clamp(-5 * priority, -20, 19);
}

void ApplyPriority(int32_t priority)
{
    if (priority == 0)
        return; // normal: keep what the thread inherited
    const int nice = NiceForPriority(priority);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0)
        DiagLogf("QV_Thread: priority %d not applied.", static_cast<int>(priority));
}

} // namespace

ThreadItem MakeThreadItem(int32_t kind, const void* data, int32_t length)
{
    ThreadItem item;
    item.kind = kind;
    if (data != nullptr)
        item.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    else
        item.bytes.assign(static_cast<size_t>(length), '\0');
    return item;
}

thread_local const QV_Thread::WorkerContext* QV_Thread::t_worker = nullptr;

QV_Thread::QV_Thread() : m_signals(std::make_shared<Signals>()) {}

QV_Thread::~QV_Thread()
{
    QV_Thread::Stop();
}

void QV_Thread::SetPriority(int32_t priority)
{
    m_nPriority = priority;
}

bool QV_Thread::Start(int32_t idleMs)
{
    try {
        std::lock_guard control(m_controlLock);
        if (m_nRunning.load() == 1)
            return true;

        m_nIdleMs = idleMs;
        {
            std::lock_guard lock(m_signals->lock);
            m_signals->stop = false;
        }
        if (!OnBeforeStart())
            return false;

        auto handle = std::make_shared<RunHandle>();
        auto context = std::make_shared<WorkerContext>(
            WorkerContext{this, m_signals, handle, m_nIdleMs, m_nPriority});
        try {
            m_thread = std::thread(&QV_Thread::ThreadMain, this, context);
        } catch (const std::system_error&) {
            return false; // the thread could not be created
        }
        handle->worker = m_thread.get_id();
        {
            std::lock_guard lock(m_handleLock);
            m_hThread = std::move(handle);
        }
        m_nRunning.store(1);
        return true;
    } catch (...) {
        DiagLog("error CDataThread::Start.");
        return false;
    }
}

void QV_Thread::ThreadMain(QV_Thread* self, std::shared_ptr<WorkerContext> context)
{
    t_worker = context.get();
    RunHandle& handle = *context->handle;
    handle.tid.store(static_cast<uint32_t>(gettid()));
    ApplyPriority(context->priority);

    int32_t code = 0;
    try {
        code = self->Run();
    } catch (...) {
        DiagLog("error QV_Thread::Run.");
    }
    t_worker = nullptr;

    // From here on only the shared blocks are touched: the object may be gone.
    std::lock_guard lock(handle.lock);
    handle.exitCode = code;
    handle.ended = true;
    handle.endedCv.notify_all();
}

int32_t QV_Thread::Stop()
{
    std::lock_guard control(m_controlLock);
    if (EndThread())
        OnAfterStop();
    return ClearRunning();
}

bool QV_Thread::EndThread()
{
    std::shared_ptr<RunHandle> handle;
    {
        std::lock_guard lock(m_handleLock);
        handle = m_hThread;
    }
    if (!handle)
        return false;

    {
        std::lock_guard lock(m_signals->lock);
        m_signals->stop = true;
    }
    m_signals->wake.notify_all();

    const bool onWorker = std::this_thread::get_id() == handle->worker;
    if (!onWorker && Wait(m_nStopLimitMs) == 1) {
        m_thread.join();
    } else {
        // The worker did not react within the limit (or is the caller itself, which cannot
        // wait for its own end). There is no safe way to end a std::thread from outside, so it
        // is detached: marked as given up so that it calls into this object no more once it
        // gets control back, and woken in case it is waiting. It keeps its own shared blocks.
        {
            std::lock_guard lock(m_signals->lock);
            handle->abandoned.store(true);
        }
        m_signals->wake.notify_all();
        if (m_thread.joinable())
            m_thread.detach();
        if (!onWorker)
            DiagLog("QV_Thread::Stop: the thread did not end in time and was left behind.");
    }

    std::lock_guard lock(m_handleLock);
    m_hThread.reset();
    return true;
}

int32_t QV_Thread::Wait(int32_t ms)
{
    std::shared_ptr<RunHandle> handle;
    {
        std::lock_guard lock(m_handleLock);
        handle = m_hThread;
    }
    if (!handle)
        return -1;
    if (std::this_thread::get_id() == handle->worker)
        return 0; // a thread never sees its own end

    std::unique_lock lock(handle->lock);
    auto ended = [&] { return handle->ended; };
    if (ms < 0) {
        handle->endedCv.wait(lock, ended);
        return 1;
    }
    return handle->endedCv.wait_for(lock, std::chrono::milliseconds(ms), ended) ? 1 : 0;
}

uint32_t QV_Thread::ThreadId() const
{
    std::lock_guard lock(m_handleLock);
    return m_hThread ? m_hThread->tid.load() : 0;
}

const QV_Thread::WorkerContext* QV_Thread::CurrentWorker() const
{
    return t_worker != nullptr && t_worker->owner == this ? t_worker : nullptr;
}

bool QV_Thread::StopRequested(int32_t ms) const
{
    const WorkerContext* worker = CurrentWorker();
    Signals& events = worker != nullptr ? *worker->events : *m_signals;
    const RunHandle* handle = worker != nullptr ? worker->handle.get() : nullptr;

    std::unique_lock lock(events.lock);
    auto asked = [&] { return events.stop || (handle != nullptr && handle->abandoned.load()); };
    if (ms < 0) {
        events.wake.wait(lock, asked);
        return true;
    }
    return events.wake.wait_for(lock, std::chrono::milliseconds(ms), asked);
}
