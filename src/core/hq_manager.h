#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "core/data_handle.h"
#include "core/qv_thread.h"

// The quote data hub: a data thread that copies every block handed to it into the inbox of
// each registered subscriber. It does not look at the kind or the bytes and sends no messages;
// a subscriber empties its inbox when it chooses.
class CHQManager : public QV_Data_Thread {
public:
    // The process-wide hub, made on first use; its thread starts only with Start.
    static CHQManager& GetInstance();

    CHQManager();
    ~CHQManager() override;

    // Registers the inbox under the key "number of subscribers + 1" when that key is free (and
    // stores the key in the inbox); when the key is taken nothing is registered. An inbox that
    // is already registered keeps its entry.
    void Subscribe(CDataHandle& handle);
    // Removes the inbox's entry; after this returns the hub no longer touches the inbox.
    void Unsubscribe(CDataHandle& handle);

protected:
    // Items handed in before a start survive it.
    bool OnBeforeStart() override { return true; }
    void OnIdle() override {}
    void OnThreadData(int32_t kind, int32_t length, const char* bytes) override;
    void OnThreadItem(ThreadItem& item) override;

    // Longer than a sender takes to copy the next 355,000-byte block, short enough to cost
    // nothing measurable once the burst is over.
    static constexpr std::chrono::microseconds kLookAgainBeforeWait{30};

private:
    std::mutex m_subscriberLock;
    std::map<int32_t, CDataHandle*> m_subscribers; // not owned; visited in ascending key order
};
