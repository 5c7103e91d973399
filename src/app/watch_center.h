#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "watch/watch_quotes.h"
#include "watch/watch_store.h"

class CHQManager;
class CMainFrame;
class CWatchPanel;
class QMdiSubWindow;
class QWidget;
struct PopMsgItem;

// The windowed client's 自选股: the stored list, its quotes and alerts for the whole run
// (drained once a second whether the window is open or not), the window, and the pop-up of
// each alert that fires. Every change is saved at once, so what the headless client finds is
// what the user last saw.
class CWatchCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshPeriodMs = 1000;
    // How long an alert's pop-up stays before it closes itself (and the tray blinks).
    static constexpr int kAlertPopupMs = 15000;

    struct Hooks {
        // CMySocket::RequestFullReports, and RequestFullSnapshot for codes added after the
        // reports came (their rows start empty).
        std::function<void()> requestFullReports;
        std::function<void()> requestFullSnapshot;
        // The pop-up manager's ShowLocal.
        std::function<void(const PopMsgItem& item)> showPopup;
    };

    CWatchCenter(Hooks hooks, CHQManager& hub, WatchStore store = WatchStore());
    ~CWatchCenter() override;

    // Reads the stored list.
    void Start();
    // Every login: the inbox is registered once (before any full report is asked for), the
    // one-second drain runs, and a list that is not empty asks for the reports.
    void OnLoggedIn();
    // The reports were asked for on this object's behalf (the quote list, opened later, needs
    // them sent again).
    bool AskedForReports() const { return m_bAskedReports; }

    // 32776: opens the window in the frame, or brings it forward.
    QMdiSubWindow* Open(CMainFrame& frame);
    // A stock joins the list (at its end); a full list says so in a message box.
    void Add(QWidget* parent, const std::string& code);
    void Remove(const std::string& code);
    void Move(const std::string& code, int delta);
    void SetAlerts(const std::string& code, const AlertConditions& alerts);

    // The timer's work.
    void DrainNow();

    WatchQuotes& Quotes() { return m_quotes; }
    CWatchPanel* Panel() const;
    QTimer& Timer() { return m_timer; }

private:
    // Applies `change` to the list, saves it and shows it; false when nothing changed.
    bool Change(const std::function<bool(WatchList&)>& change, bool keepSort);
    void ShowAlert(const FiredAlert& alert);

    Hooks m_hooks;
    CHQManager& m_hub;
    WatchStore m_store;
    WatchQuotes m_quotes;
    QTimer m_timer;
    QPointer<CWatchPanel> m_pPanel;
    bool m_bSubscribed = false;
    bool m_bAskedReports = false;
    bool m_bSnapshotWanted = false; // codes were added: the next tick asks for the reports again
};
