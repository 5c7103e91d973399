#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

// An inbox that the quote hub fills on its own thread and its owner empties on the GUI thread.
class CDataHandle {
public:
    struct Item {
        int32_t kind;
        std::string bytes;
    };

    // Hub thread: appends a copy of the block. Never fails for the caller.
    void Push(int32_t kind, std::string_view bytes)
    {
        Item item{kind, std::string(bytes)};
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
    }

    // Hub thread: takes over a block that was made for this inbox alone.
    void Push(int32_t kind, std::string&& bytes)
    {
        Item item{kind, std::move(bytes)};
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
    }

    // Owner: moves every queued item out in arrival order, holding the lock only for the move.
    std::deque<Item> TakeAll()
    {
        std::deque<Item> out;
        std::lock_guard lock(m_lock);
        out.swap(m_items);
        return out;
    }

    size_t Pending() const
    {
        std::lock_guard lock(m_lock);
        return m_items.size();
    }

    // The key under which the hub registered this inbox (0 when not registered).
    int32_t Key() const { return m_key; }
    void SetKey(int32_t key) { m_key = key; }

private:
    mutable std::mutex m_lock;
    std::deque<Item> m_items;
    int32_t m_key = 0;
};
