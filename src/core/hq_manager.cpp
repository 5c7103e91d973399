#include "core/hq_manager.h"

#include <string_view>

CHQManager& CHQManager::GetInstance()
{
    static CHQManager instance;
    return instance;
}

CHQManager::CHQManager()
{
    // Reports arrive in bursts (the markets' full reports, a run of incremental ones): a hub
    // that stays awake a little after each block takes the next one without being woken.
    SetLookAgainBeforeWait(kLookAgainBeforeWait);
}

CHQManager::~CHQManager()
{
    // The worker may be inside the fan-out: stop it before the map goes away.
    Stop();
}

void CHQManager::Subscribe(CDataHandle& handle)
{
    std::lock_guard lock(m_subscriberLock);
    // Subscribing twice would leave a second entry behind after Unsubscribe, pointing at an
    // inbox that may be destroyed next.
    auto existing = m_subscribers.find(handle.Key());
    if (existing != m_subscribers.end() && existing->second == &handle)
        return;
    const int32_t key = static_cast<int32_t>(m_subscribers.size()) + 1;
    if (m_subscribers.emplace(key, &handle).second)
        handle.SetKey(key);
}

void CHQManager::Unsubscribe(CDataHandle& handle)
{
    std::lock_guard lock(m_subscriberLock);
    // Only the inbox's own entry: a stale key must not unregister another inbox.
    auto it = m_subscribers.find(handle.Key());
    if (it != m_subscribers.end() && it->second == &handle) {
        m_subscribers.erase(it);
        handle.SetKey(0);
    }
}

void CHQManager::OnThreadData(int32_t kind, int32_t length, const char* bytes)
{
    // Each inbox gets its own copy, made straight from the queued item.
    const std::string_view block(bytes, static_cast<size_t>(length));
    std::lock_guard lock(m_subscriberLock);
    for (const auto& [key, handle] : m_subscribers)
        handle->Push(kind, block);
}

void CHQManager::OnThreadItem(ThreadItem& item)
{
    // Every inbox but the last gets a copy; the last one takes the item's own bytes, so a block
    // with one subscriber is copied once on its way, when it was handed in.
    std::lock_guard lock(m_subscriberLock);
    if (m_subscribers.empty())
        return;
    auto last = std::prev(m_subscribers.end());
    for (auto it = m_subscribers.begin(); it != last; ++it)
        it->second->Push(item.kind, item.bytes);
    last->second->Push(item.kind, std::move(item.bytes));
}
