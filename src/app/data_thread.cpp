#include "app/qv_thread.h"

#include <chrono>
#include <exception>
#include <new>

#include "platform/diag_log.h"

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

        Signals& events = *m_signals;
        bool wake;
        {
            std::lock_guard lock(events.lock);
            events.queue.push_back(std::move(item));
            // While the event is still set the worker has a wake-up pending and will take
            // this item in the same move as the ones before it.
            wake = !events.data;
            events.data = true;
        }
        if (wake)
            events.wake.notify_all();
        return 1;
    } catch (...) {
        DiagLog("error QV_Data_Thread::SendThreadData.");
        return 0;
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

    try {
        if (!OnThreadStart())
            return -1;

        std::vector<ThreadItem> batch;
        for (;;) {
            bool timedOut = false;
            {
                std::unique_lock lock(events->lock);
                auto woken = [&] { return handle->abandoned.load() || events->stop || events->data; };
                if (idleMs < 0)
                    events->wake.wait(lock, woken);
                else
                    timedOut = !events->wake.wait_for(lock, std::chrono::milliseconds(idleMs), woken);
                if (handle->abandoned.load())
                    return 0;
                if (events->stop) {
                    // Items still queued are not handled; Stop frees them.
                    events->stop = false;
                    return 0;
                }
                if (!timedOut) {
                    events->data = false;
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
