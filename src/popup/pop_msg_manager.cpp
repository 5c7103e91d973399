/*
 * Parses message documents where they arrive and hands the items to ShowItems on the manager's own
 * thread, which skips messages already answered, applies the open limit and keeps each started
 * pop-up. The entry list has no lock, so it belongs to that thread alone. The receipt memory is
 * shared between threads and is touched only under m_receiptLock.
 */
#include "popup/pop_msg_manager.h"

#include <algorithm>

#include <QThread>

#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "popup/pop_msg_parser.h"
#include "popup/pop_msg_rules.h"

CPopMsgManager& CPopMsgManager::GetInstance()
{
    static CPopMsgManager instance;
    return instance;
}

CPopMsgManager::CPopMsgManager(QObject* parent) : QObject(parent) {}

CPopMsgManager::~CPopMsgManager()
{
    Shutdown();
}

bool CPopMsgManager::ParsePopMsg(std::string_view text, std::vector<PopMsgItem>& items)
{
    return ParsePopMsgDocument(text, items);
}

void CPopMsgManager::ProcessMsgFile(std::string_view document)
{
    std::vector<PopMsgItem> items;
    if (!ParsePopMsg(document, items)) {
        DiagLog("解析弹窗消息失败!");
        return;
    }
    if (QThread::currentThread() == thread()) {
        ShowItems(std::move(items));
        return;
    }
    auto shared = std::make_shared<std::vector<PopMsgItem>>(std::move(items));
    // The shared pointer lets the queued call carry the items without copying them. With `this` as
    // context, Qt drops the call if the manager is destroyed first.
    QMetaObject::invokeMethod(this, [this, shared] { ShowItems(std::move(*shared)); },
                              Qt::QueuedConnection);
}

void CPopMsgManager::ShowLocal(PopMsgItem item)
{
    item.ForMore = {};
    std::vector<PopMsgItem> items;
    items.push_back(std::move(item));
    ShowItems(std::move(items));
}

void CPopMsgManager::Purge()
{
    // Erasing destroys the entries and shifts the later ones down, so an index given to Entry does
    // not survive a purge.
    std::erase_if(m_entries, [](const std::unique_ptr<IPopMsgEntry>& e) { return e->Closed(); });
}

size_t CPopMsgManager::OpenCount() const
{
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const auto& e) { return !e->Closed(); }));
}

bool CPopMsgManager::NoteReceiptSent(const std::string& first, const std::string& second)
{
    std::lock_guard lock(m_receiptLock);
    auto key = std::make_pair(first, second);
    // A repeated receipt returns here and keeps its old place in the eviction order.
    if (!m_receiptsSent.insert(key).second)
        return false;
    m_receiptOrder.push_back(std::move(key));
    // Set and queue hold the same keys: receipt 4097 pushes out the first. The set is erased first
    // because front() is the key it needs.
    if (m_receiptOrder.size() > kMaxReceiptsKept) {
        m_receiptsSent.erase(m_receiptOrder.front());
        m_receiptOrder.pop_front();
    }
    return true;
}

bool CPopMsgManager::ReceiptWasSent(const PopMsgItem& item) const
{
    {
        // Most runs never send one: a document then costs no look at its links.
        std::lock_guard lock(m_receiptLock);
        if (m_receiptsSent.empty())
            return false;
    }
    const auto receipt = PopMsgReceiptFor(item.ForMore.Url, false, false);
    if (!receipt)
        return false;
    std::lock_guard lock(m_receiptLock);
    return m_receiptsSent.count({receipt->first, receipt->second}) != 0;
}

void CPopMsgManager::ShowItems(std::vector<PopMsgItem> items)
{
    Purge();
    QObject* target = m_target ? m_target() : nullptr;
    size_t open = OpenCount();
    int shown = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (ReceiptWasSent(items[i])) {
            DiagLog("弹窗未显示: 已发送过已读回执: " + GbkToUtf8(items[i].Title));
            continue;
        }
        if (m_factory == nullptr) {
            DiagLogf("弹窗未显示: 没有弹窗工厂 (%zu条)", items.size() - i);
            break;
        }
        // With a limit of 64, 62 open and five new items, two start and the third stops the loop,
        // logging three dropped.
        if (open >= m_maxOpen) {
            // The rest of the document would not fit under the limit either.
            DiagLogf("弹窗过多(已打开%zu个)，丢弃%zu条消息", open, items.size() - i);
            break;
        }
        std::unique_ptr<IPopMsgEntry> entry = m_factory->Create(items[i], target);
        if (!entry) {
            DiagLog("new CPopMsgThread失败!");
            break;
        }
        if (!entry->Start()) {
            DiagLog("创建弹窗线程失败!");
            break;
        }
        // A pop-up that has already closed when Start returns takes no place under the limit.
        open += entry->Closed() ? 0 : 1;
        m_entries.push_back(std::move(entry));
        ++shown;
    }
    // Emitted after an early break too, so `shown` may be less than the item count.
    emit documentHandled(static_cast<int>(items.size()), shown);
}

void CPopMsgManager::Shutdown()
{
    for (auto& e : m_entries) {
        if (!e->Closed() && e->WindowExists())
            e->CloseAtExit();
    }
    // Leaves nothing for a second call, so the destructor may repeat an explicit Shutdown.
    m_entries.clear();
}
