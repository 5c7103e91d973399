#include "core/qv_thread.h"

#include <chrono>
#include <climits>
#include <exception>
#include <new>

#include "platform/diag_log.h"

namespace {

// Tells the core that this is a wait loop, so that it spends less on it and leaves more to the
// other hardware thread.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

QV_Data_Thread::~QV_Data_Thread()
{
    QV_Data_Thread::Stop();
}

int32_t QV_Data_Thread::Stop()
{
    std::lock_guard control(ControlLock());
    if (EndThread()) {
        FreeQueued();
        OnAfterStop();
    }
    return ClearRunning();
}

bool QV_Data_Thread::OnBeforeStart()
{
    FreeQueued();
    return true;
}

void QV_Data_Thread::FreeQueued()
{
    std::vector<ThreadItem> dropped;
    {
        std::lock_guard lock(m_signals->lock);
        dropped.swap(m_signals->queue);
    }
    // the items are freed here, outside the lock
}

int32_t QV_Data_Thread::SendThreadData(int32_t kind, const void* data, int32_t length)
{
    try {
        if (!IsRunning())
            return 0;
        if (length < 0) {
            DiagLogf("QV_Data_Thread::SendThreadData: bad length %d.", static_cast<int>(length));
            return 0;
        }
        ThreadItem item;
        try {
            item = MakeThreadItem(kind, data, length);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return Enqueue(std::move(item));
    } catch (...) {
        DiagLog("error QV_Data_Thread::SendThreadData.");
        return 0;
    }
}

int32_t QV_Data_Thread::SendThreadData(int32_t kind, std::string&& bytes)
{
    try {
        if (!IsRunning())
            return 0;
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
            DiagLogf("QV_Data_Thread::SendThreadData: bad length %zu.", bytes.size());
            return 0;
        }
        return Enqueue(ThreadItem{kind, std::move(bytes)});
    } catch (...) {
        DiagLog("error QV_Data_Thread::SendThreadData.");
        return 0;
    }
}

int32_t QV_Data_Thread::Enqueue(ThreadItem&& item)
{
    Signals& events = *m_signals;
    bool wake;
    {
        std::lock_guard lock(events.lock);
        events.queue.push_back(std::move(item));
        // Only a worker that is blocked needs the wake-up call, and only once: while the data
        // event is still set it has one pending and takes this item in the same move as the
        // ones before it; a busy worker finds the item when it next looks, without a call.
        wake = events.waiting && !events.data;
        events.data = true;
        events.pending.store(true, std::memory_order_release);
    }
    if (wake)
        events.wake.notify_all();
    return 1;
}

void QV_Data_Thread::LookAgain(const Signals& events, const RunHandle& handle, std::chrono::microseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (!events.pending.load(std::memory_order_acquire) && !handle.abandoned.load(std::memory_order_relaxed)) {
        // A stop request is seen under the lock right after this; the time bounds the wait for it.
        for (int i = 0; i < 64; ++i)
            CpuRelax();
        if (std::chrono::steady_clock::now() >= until)
            return;
    }
}

int32_t QV_Data_Thread::Run()
{
    const WorkerContext* worker = CurrentWorker();
    if (worker == nullptr)
        return -1; // only the worker runs the loop
    // Held locally: after a stop that gave up on this worker, the object may be gone and only
    // these blocks may be touched.
    const std::shared_ptr<Signals> events = worker->events;
    const std::shared_ptr<RunHandle> handle = worker->handle;
    const int32_t idleMs = worker->idleMs;
    const std::chrono::microseconds lookAgain = m_lookAgain;

    try {
        if (!OnThreadStart())
            return -1;

        std::vector<ThreadItem> batch;
        for (;;) {
            bool timedOut = false;
            if (lookAgain.count() > 0)
                LookAgain(*events, *handle, lookAgain);
            {
                std::unique_lock lock(events->lock);
                auto woken = [&] { return handle->abandoned.load() || events->stop || events->data; };
                events->waiting = true;
                if (idleMs < 0)
                    events->wake.wait(lock, woken);
                else
                    timedOut = !events->wake.wait_for(lock, std::chrono::milliseconds(idleMs), woken);
                events->waiting = false;
                if (handle->abandoned.load())
                    return 0;
                if (events->stop) {
                    // Items still queued are not handled; Stop frees them.
                    events->stop = false;
                    return 0;
                }
                if (!timedOut) {
                    events->data = false;
                    events->pending.store(false, std::memory_order_relaxed);
                    batch.swap(events->queue);
                }
            }

            if (timedOut) {
                OnIdle();
                continue;
            }

            for (ThreadItem& item : batch) {
                if (handle->abandoned.load())
                    break; // given up on: the rest is freed below, the object is not touched
                try {
                    OnThreadItem(item);
                } catch (const std::exception&) {
                    // costs only this item
                }
                std::string().swap(item.bytes);
            }
            batch.clear(); // keeps its capacity for the next swap
            if (handle->abandoned.load())
                return 0;
        }
    } catch (...) {
        DiagLog("error QV_Data_Thread::Run.");
        return 0;
    }
}
