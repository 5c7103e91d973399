#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// An inbox that the quote hub fills on its own thread and its owner empties on the GUI thread.
class CDataHandle {
public:
    struct Item {
        int32_t kind;
        std::string bytes;
    };
    using Items = std::vector<Item>;

    // Hub thread: appends a copy of the block. Never fails for the caller.
    void Push(int32_t kind, std::string_view bytes) { Append(Item{kind, std::string(bytes)}); }

    // Hub thread: takes over a block that was made for this inbox alone.
    void Push(int32_t kind, std::string&& bytes) { Append(Item{kind, std::move(bytes)}); }

    // Owner: moves every queued item out in arrival order, holding the lock only for the swap.
    // An empty inbox is seen without taking the lock, so an owner that polls does not get in
    // the hub's way.
    Items TakeAll()
    {
        Items out;
        if (m_count.load(std::memory_order_acquire) == 0)
            return out;
        std::lock_guard lock(m_lock);
        out.swap(m_items);
        m_count.store(0, std::memory_order_relaxed);
        return out;
    }

    size_t Pending() const { return m_count.load(std::memory_order_acquire); }

    // The key under which the hub registered this inbox (0 when not registered).
    int32_t Key() const { return m_key; }
    void SetKey(int32_t key) { m_key = key; }

private:
    void Append(Item&& item)
    {
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
        m_count.store(m_items.size(), std::memory_order_release);
    }

    std::mutex m_lock;
    Items m_items;                    // guarded by m_lock
    std::atomic<size_t> m_count{0};   // m_items.size(), readable without the lock
    int32_t m_key = 0;
};
