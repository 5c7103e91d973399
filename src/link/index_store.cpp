/*
 * Keeps one record per market under a single lock and posts a message without data, so after two
 * quick publishes both handlers may read the newer record.
 */
#include "link/index_store.h"

#include <algorithm>

#include "core/messages.h"

IndexStore& IndexStore::GetInstance()
{
    static IndexStore store;
    return store;
}

IndexStore::IndexStore() = default;

bool IndexStore::Publish(std::string_view market, std::string_view record)
{
    QObject* mainFrame = m_mainFrame.load();
    // The copies below check no bounds, so a longer record would run past the fixed array.
    if (mainFrame == nullptr || record.size() != kRecordSize)
        return false;
    uint32_t message = 0;
    {
        std::lock_guard lock(m_lock);
        if (market == "SH") {
            std::copy(record.begin(), record.end(), m_IndexSH.begin());
            message = WMU_INDEX_SH;
        } else if (market == "SZ") {
            std::copy(record.begin(), record.end(), m_IndexSZ.begin());
            message = WMU_INDEX_SZ;
        } else {
            return false;
        }
    }
    return PostMessage(mainFrame, message, 0, 0);
}

IndexStore::Record IndexStore::IndexSH() const
{
    // The returned copy is made before the lock is released, so it never mixes two records.
    std::lock_guard lock(m_lock);
    return m_IndexSH;
}

IndexStore::Record IndexStore::IndexSZ() const
{
    std::lock_guard lock(m_lock);
    return m_IndexSZ;
}
