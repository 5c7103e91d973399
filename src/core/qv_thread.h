#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One block handed to a data thread: its kind and its bytes. The bytes are one allocation that
// ends with a zero byte (std::string keeps it), so queueing costs one allocation and one copy
// (none when the caller hands over a string it built), and the hub can hand the block on to an
// inbox without copying it again.
struct ThreadItem {
    int32_t kind = 0;
    std::string bytes;

    int32_t Length() const { return static_cast<int32_t>(bytes.size()); }
};

// Copies `length` bytes from `data` (zeros when data is null) into a new item. Throws
// std::bad_alloc when there is no memory; the length must not be negative.
ThreadItem MakeThreadItem(int32_t kind, const void* data, int32_t length);

// A worker thread with a stop event, a start priority and an idle period.
//
// Stopping waits for the worker up to the stop limit (10000 ms). A std::thread cannot be ended
// from outside, so a worker that has not ended by then is detached and left behind. To keep a
// left-behind worker away from an object that may be destroyed next, everything it touches
// after its object gave up on it lives in shared_ptr-held blocks that it holds itself: the
// wake-up signals with the item queue (`Signals`) and its per-run handle (`RunHandle`), whose
// `abandoned` flag it checks before every call into the object. In the common case - a handler
// that blocks for a long time and then returns - it ends without touching the object again.
// A handler that itself keeps using its object after the object is gone cannot be protected.
//
// A subclass that overrides hooks must call Stop() in its own destructor: by the time the base
// destructor runs, the subclass part is gone while its worker may still be inside a hook.
class QV_Thread {
public:
    static constexpr int32_t kStopLimitMs = 10000;

    QV_Thread();
    virtual ~QV_Thread();

    QV_Thread(const QV_Thread&) = delete;
    QV_Thread& operator=(const QV_Thread&) = delete;

    // Stored; applied to the thread at its next start (Windows-style levels: -2 lowest,
    // 0 normal, 2 highest; raising needs the right to do so and is skipped without it).
    virtual void SetPriority(int32_t priority);

    // Starts the worker with the given idle period (a negative period waits without limit).
    // Returns true at once when already running.
    virtual bool Start(int32_t idleMs);

    // Signals the stop event, waits for the worker up to the stop limit, then forgets it.
    // Returns the running value it replaced (1 when it was running).
    virtual int32_t Stop();

    // 1 the thread has ended, 0 still running after ms (ms < 0: no limit), -1 no thread.
    virtual int32_t Wait(int32_t ms);

    bool IsRunning() const { return m_nRunning.load() != 0; }
    // Kernel id of the current worker; 0 when there is none.
    uint32_t ThreadId() const;

protected:
    // Shared between the object and its worker; the queue belongs to data threads but lives
    // here so that one lock and one condition carry both events.
    struct Signals {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false; // auto-reset stop event
        bool data = false; // auto-reset data event
        bool waiting = false; // a data thread's worker is blocked on `wake` for data
        // `data`, readable without the lock, for a worker that looks again before it blocks
        std::atomic<bool> pending{false};
        std::vector<ThreadItem> queue;
    };

    // One run of the worker: its end, its exit code, and whether the object gave up on it.
    struct RunHandle {
        std::mutex lock;
        std::condition_variable endedCv;
        bool ended = false;
        int32_t exitCode = 0;
        std::atomic<bool> abandoned{false};
        std::atomic<uint32_t> tid{0};
        std::thread::id worker;
    };

    // What a worker holds for the whole of its run.
    struct WorkerContext {
        const QV_Thread* owner;
        std::shared_ptr<Signals> events;
        std::shared_ptr<RunHandle> handle;
        int32_t idleMs;
        int32_t priority;
    };

    virtual int32_t Run() = 0;
    virtual bool OnBeforeStart() { return true; }
    virtual void OnAfterStop() {}
    virtual void OnIdle() {}

    // The calling worker's context when it is this object's worker, else null.
    const WorkerContext* CurrentWorker() const;

    // On the worker: waits up to ms (ms < 0: no limit) for a stop request without taking it.
    // True when a stop was requested or the object has given up on this worker.
    bool StopRequested(int32_t ms = 0) const;

    // Lets tests shorten the time Stop waits before leaving a worker behind.
    void SetStopLimit(int32_t ms) { m_nStopLimitMs = ms; }

    // Stop's steps, for subclasses that replace Stop: hold the control lock, end the thread
    // (true when there was one), then clear the running flag.
    std::mutex& ControlLock() { return m_controlLock; }
    bool EndThread();
    int32_t ClearRunning() { return m_nRunning.exchange(0); }

    const std::shared_ptr<Signals> m_signals;

private:
    static void ThreadMain(QV_Thread* self, std::shared_ptr<WorkerContext> context);

    static thread_local const WorkerContext* t_worker;

    std::mutex m_controlLock;          // serialises Start and Stop
    mutable std::mutex m_handleLock;   // guards m_hThread for Wait and ThreadId
    std::shared_ptr<RunHandle> m_hThread;
    std::thread m_thread;
    std::atomic<int32_t> m_nRunning{0};
    int32_t m_nIdleMs = 0;
    int32_t m_nPriority = 0;
    int32_t m_nStopLimitMs = kStopLimitMs;
};

// A worker thread with a queue of byte items that any thread hands in with SendThreadData. The
// run loop takes the queue out in one step and hands each item to OnThreadData, and calls
// OnIdle when nothing arrives for the idle period.
class QV_Data_Thread : public QV_Thread {
public:
    ~QV_Data_Thread() override;

    // Also frees the items still queued.
    int32_t Stop() override;

    // 1 queued, 0 not queued (not running, negative length, no memory). Any thread.
    int32_t SendThreadData(int32_t kind, const void* data, int32_t length);
    // Queues a block the caller built for the thread, taking its bytes over without a copy.
    // When the thread is not running or the block is longer than an int32_t length, 0 is
    // returned and the bytes are untouched.
    int32_t SendThreadData(int32_t kind, std::string&& bytes);

    // How long the worker keeps looking for more items, without the lock, after a batch and
    // before it blocks (0, the default: it blocks at once). Blocks that come in bursts then
    // find the worker awake, which spares the sender a wake-up call into the kernel for each.
    // Takes effect at the next Start. At most a millisecond: a stop is only seen after it.
    void SetLookAgainBeforeWait(std::chrono::microseconds time)
    {
        m_lookAgain = std::clamp(time, std::chrono::microseconds(0), std::chrono::microseconds(1000));
    }

protected:
    int32_t Run() override;
    // Discards items left from an earlier run.
    bool OnBeforeStart() override;
    void OnIdle() override = 0;

    // Called on the worker for each item in arrival order; bytes[length] is 0. An exception
    // derived from std::exception costs only this item; any other ends the run loop.
    virtual void OnThreadData(int32_t kind, int32_t length, const char* bytes) = 0;
    // The whole item, which the handler may take its bytes from; by default OnThreadData.
    virtual void OnThreadItem(ThreadItem& item)
    {
        OnThreadData(item.kind, item.Length(), item.bytes.data());
    }
    virtual bool OnThreadStart() { return true; }

    void FreeQueued();

private:
    // Appends under the queue lock and wakes the worker when it is blocked and not woken yet.
    int32_t Enqueue(ThreadItem&& item);
    // Until an item is queued, a stop is asked or the time is up.
    static void LookAgain(const Signals& events, const RunHandle& handle, std::chrono::microseconds time);

    std::chrono::microseconds m_lookAgain{0};
};
