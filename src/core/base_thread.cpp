#include "core/base_thread.h"

#include <chrono>
#include <system_error>

#include "platform/crypto_thread.h"
#include "platform/diag_log.h"

thread_local CBaseThread::WorkerSlot CBaseThread::t_worker;

CBaseThread::CBaseThread() : m_pEvent(std::make_shared<Shared>()) {}

CBaseThread::~CBaseThread()
{
    Stop(3000);
    std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        m_thread.detach(); // destroyed from its own work, which cannot wait for itself
}

std::shared_ptr<CBaseThread::Shared> CBaseThread::CurrentRun() const
{
    std::lock_guard lock(m_lock);
    return m_pEvent;
}

bool CBaseThread::Start()
{
    try {
        std::lock_guard control(m_controlLock);
        std::lock_guard lock(m_lock);
        {
            // Also a run that a timed-out stop left behind: it still uses this object, and a
            // second run beside it would share its members.
            std::lock_guard runLock(m_pEvent->lock);
            if (m_bStarted && !m_pEvent->ended)
                return false;
        }
        if (m_thread.joinable())
            m_thread.join();
        // A fresh event per run, not signalled: a stop requested right after Start is not
        // lost, and a worker left behind by an earlier run keeps its own signalled event.
        auto run = std::make_shared<Shared>();
        try {
            m_thread = std::thread(&CBaseThread::ThreadProc, this, run);
        } catch (const std::system_error&) {
            return false;
        }
        m_pEvent = std::move(run);
        m_bStarted = true;
        m_bForced = false;
        return true;
    } catch (...) {
        DiagLog("error CBaseThread::Start.");
        return false;
    }
}

void CBaseThread::ThreadProc(CBaseThread* self, std::shared_ptr<Shared> run)
{
    t_worker = WorkerSlot{self, run.get()};
    uint32_t code = kForcedExitCode;
    try {
        code = self->Run();
    } catch (...) {
        DiagLog("error CBaseThread::Run.");
    }
    t_worker = WorkerSlot{};
    // A run left behind by a timed-out stop is never joined and may end while the process
    // exits; its crypto state must not be freed by a thread-exit hook racing that exit.
    ReleaseThreadCryptoState();

    // Only the shared block from here on: the object may be gone.
    {
        std::lock_guard lock(run->lock);
        run->event = true;
        run->ended = true;
        run->exitCode = code;
    }
    run->cv.notify_all();
}

uint32_t CBaseThread::Stop(int32_t ms)
{
    std::lock_guard control(m_controlLock);
    std::shared_ptr<Shared> run;
    bool started;
    bool forced;
    {
        std::lock_guard lock(m_lock);
        run = m_pEvent;
        started = m_bStarted;
        forced = m_bForced;
    }
    if (!started)
        return 0;

    std::unique_lock runLock(run->lock);
    run->event = true;
    run->cv.notify_all();
    if (forced)
        return kForcedExitCode;
    // Threads here are never created suspended, so there is nothing to resume.

    if (!run->ended) {
        if (ms == 0 || t_worker.owner == this)
            return kStillActive; // the work cannot wait for its own end
        const bool ended = ms < 0
            ? (run->cv.wait(runLock, [&] { return run->ended; }), true)
            : run->cv.wait_for(runLock, std::chrono::milliseconds(ms), [&] { return run->ended; });
        if (!ended) {
            runLock.unlock();
            // No safe way exists to end a std::thread from outside: it is detached and keeps
            // its own block, whose event is already signalled.
            std::lock_guard lock(m_lock);
            if (m_thread.joinable())
                m_thread.detach();
            m_bForced = true;
            DiagLog("CBaseThread::Stop: the thread did not end in time and was left behind.");
            return kForcedExitCode;
        }
    }
    const uint32_t code = run->exitCode;
    runLock.unlock();

    std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        m_thread.join();
    return code;
}

bool CBaseThread::Wait(int32_t ms)
{
    std::shared_ptr<Shared> run;
    {
        std::lock_guard lock(m_lock);
        if (!m_bStarted)
            return false;
        run = m_pEvent;
    }
    if (t_worker.owner == this)
        return false; // a thread never sees its own end

    std::unique_lock lock(run->lock);
    auto ended = [&] { return run->ended; };
    if (ms < 0) {
        run->cv.wait(lock, ended);
        return true;
    }
    return run->cv.wait_for(lock, std::chrono::milliseconds(ms), ended);
}

namespace {

bool WaitSignalled(std::mutex& lock, std::condition_variable& cv, const bool& event, int32_t ms)
{
    std::unique_lock guard(lock);
    auto signalled = [&] { return event; };
    if (ms < 0) {
        cv.wait(guard, signalled);
        return true;
    }
    return cv.wait_for(guard, std::chrono::milliseconds(ms), signalled);
}

} // namespace

bool CBaseThread::WaitStop(int32_t ms)
{
    if (t_worker.owner == this)
        return WaitStopOfCurrent(ms);
    const std::shared_ptr<Shared> run = CurrentRun();
    return WaitSignalled(run->lock, run->cv, run->event, ms);
}

bool CBaseThread::WaitStopOfCurrent(int32_t ms)
{
    Shared* run = t_worker.run;
    if (run == nullptr)
        return false;
    return WaitSignalled(run->lock, run->cv, run->event, ms);
}

bool CBaseThread::IsRunning() const
{
    std::shared_ptr<Shared> run;
    {
        std::lock_guard lock(m_lock);
        if (!m_bStarted)
            return false;
        run = m_pEvent;
    }
    std::lock_guard lock(run->lock);
    return !run->ended;
}
