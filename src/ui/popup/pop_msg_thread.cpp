/*
 * Ties one pop-up window to its manager entry: the window is built hidden with the entry, and
 * Start shows it and reports whether it is open.
 */
#include "ui/popup/pop_msg_thread.h"

CPopMsgThread::CPopMsgThread(const PopMsgItem& item, QObject* target, const PopMsgWindowHooks& hooks)
    : m_item(item), m_target(target), m_dlg(std::make_unique<CPopMsgDlg>(hooks))
{
}

CPopMsgThread::~CPopMsgThread() = default;

bool CPopMsgThread::Start()
{
    m_dlg->Start(m_item, m_target.data());
    return m_dlg->Exists();
}

std::unique_ptr<IPopMsgEntry> CPopMsgWindowFactory::Create(const PopMsgItem& item, QObject* target)
{
    return std::make_unique<CPopMsgThread>(item, target, m_hooks);
}
