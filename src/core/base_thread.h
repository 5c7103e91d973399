#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Base of the update threads: one run of the work on its own thread, with a manual-reset event
// that is both the stop request and the work-finished signal.
//
// Stop waits for the work up to the caller's limit. A std::thread cannot be ended from outside,
// so work that has not ended by then is detached and left behind, and Stop reports the forced
// exit code. The event and the run's end live in a shared_ptr-held block that the thread holds
// itself, and the thread procedure touches only that block after the work returns, so work
// that was left behind ends without touching its object again as long as it looks only at
// WaitStopOfCurrent once it gets control back. Work that keeps using its own members (or calls
// WaitStop on its object) after it was left behind cannot be protected that way.
//
// A subclass must call Stop in its own destructor when its work uses its members: the base
// destructor runs after those are gone.
class CBaseThread {
public:
    // Stop(0) on a thread that has not ended: the system's still-active code. Work must not
    // end with this code; Wait(0) or IsRunning tell for certain whether the thread still runs.
    static constexpr uint32_t kStillActive = 259;
    // A thread left behind after the stop limit, or work that ended by an exception.
    static constexpr uint32_t kForcedExitCode = 0xFFFFFFFFu;

    CBaseThread();
    // Stops the thread with a 3000 ms limit.
    virtual ~CBaseThread();

    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Starts the work on a new thread; false while an earlier run is still going or when the
    // thread cannot be created. A run that has ended may be followed by another.
    bool Start();

    // Signals the event and waits up to ms for the work (ms < 0: no limit). Returns the work's
    // exit code, 0 when never started, kStillActive at once for ms == 0 while the work runs
    // (the event stays signalled), kForcedExitCode when the work did not end within ms.
    uint32_t Stop(int32_t ms);

    // True if the thread ended within ms (ms < 0: no limit); false when never started.
    bool Wait(int32_t ms);

    // True if the event is signalled within ms (ms < 0: no limit): the work calls it to
    // notice a stop request.
    bool WaitStop(int32_t ms);

    // WaitStop for the work running on the calling thread, reached without its object, so it
    // stays safe for work that was left behind and whose object is gone. False on a thread
    // that is not running a CBaseThread's work.
    static bool WaitStopOfCurrent(int32_t ms);

    // True between Start and the end of the work.
    bool IsRunning() const;

    // The work; its result is the thread's exit code.
    virtual uint32_t Run() = 0;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable cv;
        bool event = false; // manual-reset
        bool ended = false;
        uint32_t exitCode = kStillActive;
    };

    struct WorkerSlot {
        const CBaseThread* owner = nullptr;
        Shared* run = nullptr;
    };

    static void ThreadProc(CBaseThread* self, std::shared_ptr<Shared> run);
    std::shared_ptr<Shared> CurrentRun() const;

    static thread_local WorkerSlot t_worker;

    std::mutex m_controlLock;      // serialises Start and Stop
    mutable std::mutex m_lock;     // guards the members below
    std::shared_ptr<Shared> m_pEvent;
    std::thread m_thread;
    bool m_bStarted = false;
    bool m_bForced = false;
};
