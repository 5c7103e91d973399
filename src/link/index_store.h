#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

#include <QObject>

// The latest index record of each market (code "000001" for SH, "399001" for SZ), 71 bytes
// in the full-report layout. The link writes them on its thread and tells the main frame with
// WMU_INDEX_SH / WMU_INDEX_SZ; the main frame reads the stored record when it handles the
// message. The lock makes the copy safe where the original shared plain memory.
class IndexStore {
public:
    static constexpr size_t kRecordSize = 71;
    using Record = std::array<char, kRecordSize>;

    static IndexStore& GetInstance();

    IndexStore();

    // The main frame's object (GUI thread); null until the main frame exists.
    void SetMainFrame(QObject* mainFrame) { m_mainFrame.store(mainFrame); }
    QObject* MainFrame() const { return m_mainFrame.load(); }

    // Keeps a copy of `record` for the market ("SH" or "SZ") and posts the market's message to
    // the main frame. Nothing is stored, and false returned, when there is no main frame, the
    // market is another or the record is not 71 bytes.
    bool Publish(std::string_view market, std::string_view record);

    Record IndexSH() const;
    Record IndexSZ() const;

private:
    std::atomic<QObject*> m_mainFrame{nullptr};
    mutable std::mutex m_lock;
    Record m_IndexSH{};
    Record m_IndexSZ{};
};
