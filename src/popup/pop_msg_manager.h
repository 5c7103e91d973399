#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>

#include "popup/pop_msg_item.h"

// One pop-up the manager started: a window of the windowed client, a printed line of the
// headless client, or a test's stand-in.
class IPopMsgEntry {
public:
    virtual ~IPopMsgEntry() = default;
    // Builds and shows the pop-up; false when it could not be started (nothing shown).
    virtual bool Start() = 0;
    // m_bClosed: set once when the pop-up has closed.
    virtual bool Closed() const = 0;
    // The pop-up's window exists (it was built and has not gone).
    virtual bool WindowExists() const = 0;
    // Closes the pop-up at program exit: the user did not dismiss it, so no read receipt
    // is sent and the tray does not blink.
    virtual void CloseAtExit() = 0;
};

// Makes the pop-ups; the windowed client, the headless client and tests each give their own.
class IPopMsgFactory {
public:
    virtual ~IPopMsgFactory() = default;
    // A new pop-up for `item` whose link clicks go to `target` (may be null); null on failure.
    virtual std::unique_ptr<IPopMsgEntry> Create(const PopMsgItem& item, QObject* target) = 0;
};

// Turns pushed pop-up message documents into pop-ups. Documents are parsed on the thread that
// hands them in (the link thread); the pop-ups are made and kept on the thread the manager
// lives on (the GUI thread), one entry per message, in arrival order.
class CPopMsgManager : public QObject {
    Q_OBJECT
public:
    // More open pop-ups than any real service pushes: a document beyond it cannot flood the
    // desktop with windows.
    static constexpr size_t kMaxOpenPopups = 64;
    // Read receipts remembered in one run; beyond it the oldest are forgotten.
    static constexpr size_t kMaxReceiptsKept = 4096;

    // The process-wide manager, made on first use on the calling thread: make it first on
    // the GUI thread.
    static CPopMsgManager& GetInstance();

    explicit CPopMsgManager(QObject* parent = nullptr);
    ~CPopMsgManager() override;

    // Parses a document (GBK XML) into `items`; false when it is rejected.
    static bool ParsePopMsg(std::string_view text, std::vector<PopMsgItem>& items);

    // One received message node's payload; any thread. A rejected document writes
    // "解析弹窗消息失败!" and changes nothing; otherwise the manager's thread purges the closed
    // pop-ups and starts one pop-up per item.
    void ProcessMsgFile(std::string_view document);

    // A pop-up this program made itself (a price alert), shown like a pushed message under the
    // same limit; manager's thread. It carries no link, so closing it sends no read receipt.
    void ShowLocal(PopMsgItem item);

    // Wiring, on the manager's thread. The factory is not owned; null drops new items.
    void SetFactory(IPopMsgFactory* factory) { m_factory = factory; }
    // The receiver of link clicks at the time a document arrives (the tracking view), or null.
    void SetTargetProvider(std::function<QObject*()> provider) { m_target = std::move(provider); }
    void SetMaxOpen(size_t maxOpen) { m_maxOpen = maxOpen; }

    // Closes the pop-ups still open (without receipt or blinking) and deletes every entry.
    void Shutdown();

    // Any thread: the read receipt (the two texts taken from a message's link) is about to go
    // to the service. The service knows a message by it, so a message whose receipt went once
    // in this run is not shown again when a later document (the one a new login asks for)
    // holds it. False when it went already: the caller sends no second receipt.
    bool NoteReceiptSent(const std::string& first, const std::string& second);

    // The entries kept (open ones and closed ones not yet purged); manager's thread.
    size_t EntryCount() const { return m_entries.size(); }
    size_t OpenCount() const;
    IPopMsgEntry* Entry(size_t index) const { return m_entries.at(index).get(); }

signals:
    // A document was parsed and its items handled (`shown` pop-ups started).
    void documentHandled(int items, int shown);

private:
    void ShowItems(std::vector<PopMsgItem> items);
    void Purge();
    bool ReceiptWasSent(const PopMsgItem& item) const;

    IPopMsgFactory* m_factory = nullptr;
    std::function<QObject*()> m_target;
    size_t m_maxOpen = kMaxOpenPopups;
    std::vector<std::unique_ptr<IPopMsgEntry>> m_entries;

    mutable std::mutex m_receiptLock;
    std::set<std::pair<std::string, std::string>> m_receiptsSent;
    std::deque<std::pair<std::string, std::string>> m_receiptOrder; // oldest first
};
