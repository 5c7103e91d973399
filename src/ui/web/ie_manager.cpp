#include "ui/web/ie_manager.h"

#include <algorithm>

#include "ui/web/ie_new_dlg.h"

CIEManager& CIEManager::GetInstance()
{
    static CIEManager manager;
    return manager;
}

CIEManager::~CIEManager()
{
    // Windows cannot be deleted once the application object is gone; Shutdown deletes them
    // before that. What is left here belongs to the owner's widget tree.
    m_windows.clear();
}

void CIEManager::Purge()
{
    std::vector<QPointer<CIENewDlg>> kept;
    for (QPointer<CIENewDlg>& w : m_windows) {
        if (w == nullptr)
            continue;
        if (w->Closed()) {
            // Later: the window may be the sender of the event being handled.
            w->deleteLater();
            continue;
        }
        kept.push_back(w);
    }
    m_windows.swap(kept);
}

CIENewDlg* CIEManager::NewWindow()
{
    Purge();
    if (m_pTrackView == nullptr)
        return nullptr;
    auto* dlg = new CIENewDlg(m_pTrackView);
    m_windows.emplace_back(dlg);
    return dlg;
}

void CIEManager::CloseAll()
{
    // Closing can run events; work on a copy of the list.
    const std::vector<QPointer<CIENewDlg>> windows = m_windows;
    for (const QPointer<CIENewDlg>& w : windows) {
        if (w != nullptr && !w->Closed())
            w->close();
    }
}

void CIEManager::Shutdown()
{
    CloseAll();
    std::vector<QPointer<CIENewDlg>> windows;
    windows.swap(m_windows);
    for (QPointer<CIENewDlg>& w : windows)
        delete w.data();
}

std::vector<CIENewDlg*> CIEManager::Windows() const
{
    std::vector<CIENewDlg*> out;
    for (const QPointer<CIENewDlg>& w : m_windows) {
        if (w != nullptr)
            out.push_back(w.data());
    }
    return out;
}
