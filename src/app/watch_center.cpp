/*
 * Keeps the watch list, its quotes and its alerts in step with the store, the quote hub and the
 * window. Start loads the list, OnLoggedIn connects the inbox and starts the timer, and each tick
 * drains the quotes, updates an open panel and pops up the alerts that fired. Edits from the panel
 * or from outside go through Change, which saves the list and then shows it.
 */
#include "app/watch_center.h"

#include <chrono>

#include <QMdiSubWindow>

#include "core/hq_manager.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "popup/pop_msg_item.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/message_box.h"
#include "ui/quotes/watch_panel.h"

namespace {

// A steady clock never jumps when the system time is set, so differences between the times given
// to Drain stay true. The value is no time of day.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CWatchCenter::CWatchCenter(Hooks hooks, CHQManager& hub, WatchStore store)
    : m_hooks(std::move(hooks)), m_hub(hub), m_store(std::move(store)), m_timer(this)
{
    m_timer.setInterval(kRefreshPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { DrainNow(); });
}

CWatchCenter::~CWatchCenter()
{
    m_timer.stop();
    // Without a login there was no subscription to undo. The inbox belongs to a member, which is
    // still alive in this body.
    if (m_bSubscribed)
        m_hub.Unsubscribe(m_quotes.Inbox());
}

CWatchPanel* CWatchCenter::Panel() const
{
    return m_pPanel.data();
}

void CWatchCenter::Start()
{
    m_quotes.SetList(m_store.Load());
}

void CWatchCenter::OnLoggedIn()
{
    if (!m_bSubscribed) {
        m_hub.Subscribe(m_quotes.Inbox());
        m_bSubscribed = true;
        m_timer.start();
    }
    // The inbox is subscribed by now, so the reports asked for here have somewhere to arrive. An
    // empty list asks for nothing.
    if (!m_quotes.List().Empty() && m_hooks.requestFullReports) {
        m_bAskedReports = true;
        m_hooks.requestFullReports();
    }
}

QMdiSubWindow* CWatchCenter::Open(CMainFrame& frame)
{
    if (QMdiSubWindow* existing = frame.FindChild(ChildKind::Watchlist)) {
        frame.ActivateChild(existing);
        return existing;
    }
    // Done before the panel is built on the same quotes object, so it starts with the refreshed
    // names.
    m_quotes.RefreshNames();
    WatchPanelHooks hooks;
    // The hooks capture this object, so it must outlive the panel.
    hooks.remove = [this](const std::string& code) { Remove(code); };
    hooks.move = [this](const std::string& code, int delta) { Move(code, delta); };
    hooks.setAlerts = [this](const std::string& code, const AlertConditions& a) { SetAlerts(code, a); };
    hooks.requestFullReports = [this] {
        m_bAskedReports = true;
        if (m_hooks.requestFullReports)
            m_hooks.requestFullReports();
    };
    auto* panel = new CWatchPanel(m_quotes, hooks);
    panel->setObjectName(QStringLiteral("Watchlist Panel"));
    // The pointer turns null by itself when the panel is destroyed; code that uses it tests it
    // first, and the quotes go on without a window.
    m_pPanel = panel;
    DiagLogf("自选股 window: %d rows", m_quotes.Table().RowCount());
    return frame.AddChild(ChildKind::Watchlist, panel, QString::fromUtf8(CWatchPanel::kTitle));
}

// The change works on a copy. When it returns false, the store, the quotes and the panel all stay
// untouched.
bool CWatchCenter::Change(const std::function<bool(WatchList&)>& change, bool keepSort)
{
    // The list shown is the one to change: this is the only client that writes the file, and a
    // file that cannot be read just now must not empty the list on screen.
    WatchList list = m_quotes.List();
    if (!change(list))
        return false;
    if (!m_store.Save(list))
        DiagLog("自选股: the list could not be saved; the change holds for this run");
    m_quotes.SetList(list);
    if (m_pPanel)
        m_pPanel->OnListChanged(keepSort);
    return true;
}

// A code added before the first login asks for nothing here; OnLoggedIn does so, as the list is no
// longer empty.
void CWatchCenter::Add(QWidget* parent, const std::string& code)
{
    // Change tells only whether something changed, so the lambda passes the exact result out here;
    // a full list can then be told from other refusals.
    WatchList::AddResult result = WatchList::AddResult::Added;
    const bool added = Change([&](WatchList& list) {
        result = list.Add(code);
        return result == WatchList::AddResult::Added;
    }, true);
    if (result == WatchList::AddResult::Full)
        ShowMessageBox(parent, QStringLiteral("自选股最多 %1 只，请先删除一些。").arg(WatchList::kMaxCodes));
    DiagLogf("自选股: %s %s", code.c_str(), added ? "added" : "not added");
    // A stock added after the reports came starts empty: they are asked for again, once for all
    // the codes added within a tick. The subscription itself may not have been made yet (the
    // list was empty and the quote list is not open).
    if (added && m_bSubscribed) {
        if (!m_bAskedReports && m_hooks.requestFullReports) {
            m_bAskedReports = true;
            m_hooks.requestFullReports();
        }
        m_bSnapshotWanted = true;
    }
}

void CWatchCenter::Remove(const std::string& code)
{
    Change([&](WatchList& list) { return list.Remove(code); }, true);
}

void CWatchCenter::Move(const std::string& code, int delta)
{
    // Moving is about the user's order: it comes back if a column sort was shown.
    Change([&](WatchList& list) { return list.Move(code, delta); }, false);
    if (m_pPanel)
        m_pPanel->FocusCode(code);
}

void CWatchCenter::SetAlerts(const std::string& code, const AlertConditions& alerts)
{
    if (Change([&](WatchList& list) { return list.SetAlerts(code, alerts); }, true))
        DiagLogf("自选股: alerts of %s set", code.c_str());
}

void CWatchCenter::DrainNow()
{
    if (m_bSnapshotWanted) {
        // Cleared before the hook is called, so a code added during that call sets it again for
        // the next tick.
        m_bSnapshotWanted = false;
        DiagLog("自选股 full reports asked for again");
        if (m_hooks.requestFullSnapshot)
            m_hooks.requestFullSnapshot();
    }
    // Drain only collects the alerts. They are shown after the quotes and the panel are up to
    // date, so no pop-up hook runs in the middle of a drain.
    std::vector<FiredAlert> fired;
    CWatchPanel* panel = m_pPanel.data();
    const bool renamed = m_quotes.Drain(NowMs(), [panel](std::span<const int32_t> rows) {
        if (panel != nullptr)
            panel->OnRowsChanged(rows);
    }, fired);
    // A changed name calls for a refresh of the whole list, not just of the changed rows; the
    // user's sort is kept.
    if (renamed && panel != nullptr)
        panel->OnListChanged(true);
    for (const FiredAlert& a : fired)
        ShowAlert(a);
}

// Pop-up items carry GBK text, so both strings are converted, while the log takes the UTF-8 text
// as it is.
void CWatchCenter::ShowAlert(const FiredAlert& alert)
{
    DiagLog("价格预警: " + alert.Text());
    PopMsgItem item;
    item.Title = Utf8ToGbk("价格预警");
    item.Content = Utf8ToGbk(alert.Text());
    item.AutoClose = 1;
    item.Timer = kAlertPopupMs;
    if (m_hooks.showPopup)
        m_hooks.showPopup(item);
}
