#pragma once

#include <mutex>

// Scoped lock: takes the lock when made and gives it back when it goes away, but only if it
// still holds it, so a holder may release early (Unlock) and the end of the scope stays safe.
// Works with any lock that has lock() and unlock().
template <class Lockable = std::mutex>
class COwner {
public:
    explicit COwner(Lockable& lock) : m_lock(lock)
    {
        m_lock.lock();
        m_bOwned = true;
    }

    ~COwner()
    {
        if (m_bOwned)
            m_lock.unlock();
    }

    COwner(const COwner&) = delete;
    COwner& operator=(const COwner&) = delete;

    // Gives the lock back before the end of the scope; a second call does nothing.
    void Unlock()
    {
        if (m_bOwned) {
            m_bOwned = false;
            m_lock.unlock();
        }
    }

    // Takes the lock again after Unlock; does nothing while it is held.
    void Lock()
    {
        if (!m_bOwned) {
            m_lock.lock();
            m_bOwned = true;
        }
    }

    bool Owns() const { return m_bOwned; }

private:
    Lockable& m_lock;
    bool m_bOwned = false;
};
