#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "core/messages.h"
#include "link/link_control.h"
#include "link/link_status.h"
#include "login/credentials.h"
#include "login/login_interfaces.h"
#include "login/reconnect_schedule.h"

class UserStore;

// Timer periods of the session control; tests shorten them.
struct SessionTimings {
    int reconnectMs = 60000;    // timer 100: the longest wait between reconnection attempts
    int loginTimeoutMs = 30000; // timer 101
    int heartbeatMs = 120000;   // timer 102
    int reconnectBaseMs = 1000; // timer 100: the wait before the second attempt (at most reconnectMs)
};

// The login dialog's logic and the controller of the quote-server session. It lives on the
// link thread beside the socket, so the link reads m_bLogined in the same order of events as
// this object sets it. It talks to its widgets only through ILoginView.
class CLoginDlgV2 : public MessageReceiver {
    Q_OBJECT
public:
    enum LinkState : int32_t {
        LS_CONNECTED = 1,
        LS_IDLE = 2,
        LS_CONNECTING = 3,
        LS_CONNECT_FAILED = 4,
        LS_CLOSED = 5,
    };
    enum TimerId : int { ID_RECONNECT_TIMER = 100, ID_LOGIN_TIMEOUT_TIMER = 101, ID_HEARTBEAT_TIMER = 102 };

    CLoginDlgV2(ISessionSettings& settings, ILinkControl& link, UserStore& store,
                SessionTimings timings = {}, QObject* parent = nullptr);
    ~CLoginDlgV2() override;

    void SetView(ILoginView* view) { m_pView = view; }
    void SetMainWindow(IMainWindowLink* main) { m_pMain = main; }
    // The program path written into the start-with-login entry.
    void SetProgramPath(std::string path) { m_strProgramPath = std::move(path); }

    // Link thread entry points (the view reaches them with queued calls).
    // The dialog's start: settings, socket, remembered credentials, heartbeat timer, and then
    // (when `decide`) automatic login or showing itself.
    void OnInitDialog(const LoginControls& controls, bool decide = true);
    // Start-up with credentials given from outside (the headless client's options): the
    // remembered ones are not used for this login.
    void StartWith(const LoginControls& controls, bool anonymous);
    void OnLogin(const LoginControls& controls);
    void OnLogin(); // the automatic paths: the controls as last known
    void OnAnonymousLogin(const LoginControls& controls);
    void OnCancel(const LoginControls& controls);
    void OnFlagBoxChanged(const LoginControls& controls);
    void OnDestroy(const LoginControls& controls);
    void OnTimer(int id);
    // Shows or hides the dialog. The logic decides on what it believes is on screen, so every
    // show and hide goes through here; the GUI asks for one with a queued call.
    void ShowDialog(bool show);

    // Flags read by other threads and by the link.
    bool IsLogined() const { return m_bLogined.load(); }
    bool IsGuest() const { return m_bGuest.load(); }
    void ClearGuest() { m_bGuest = false; }
    int32_t LinkState() const { return m_nLinkState.load(); }
    int32_t ReconnectCount() const { return m_nReconnectCount.load(); }
    bool IsReconnecting() const { return m_bReconnecting.load(); }
    // Reconnection runs and has attempts left: whatever a single attempt reports, the next
    // one comes by itself.
    bool ReconnectionGoesOn() const
    {
        return m_bReconnecting.load() && m_nReconnectCount.load() < m_schedule.maxAttempts;
    }
    bool IsWebValidated() const { return m_bWebValidated.load(); }
    void SetWebValidated(bool v) { m_bWebValidated = v; }
    bool IsPopMsgSubscribed() const { return m_bPopMsgSubscribed.load(); }
    void SetPopMsgSubscribed(bool v) { m_bPopMsgSubscribed = v; }
    bool IsRelogin() const { return m_bRelogin.load(); }
    void ClearRelogin() { m_bRelogin = false; }
    int32_t LoginCount() const { return m_nLoginCount.load(); }
    bool AutoRun() const { return m_bAutoRun.load(); }
    // Link thread: the system settings saved a new start-with-login choice. The box and its
    // start value both take it (nothing is left to apply at the end), and the view refreshes.
    void SetAutoRun(bool on);
    // The login user name (GBK), readable from any thread.
    std::string User() const;
    std::string TrimmedUser() const;
    bool TimerActive(int id) const;
    // Re-reads the credential members into the view (after the link changed them).
    void RefreshControls();

signals:
    // The quote-server login succeeded (every time); start-up waits for the first one.
    void loggedIn();
    // The login thread has ended: before the first login the program exits.
    void ended();

protected:
    void OnMessage(const PostedMessage& msg) override;

private:
    void OnLinkStatus(uintptr_t code, intptr_t lParam, const QByteArray& payload);
    void OnWebValidateFailed(uintptr_t wParam);
    void OnRelogin();
    void PullControls(const LoginControls& controls);
    void PushControls();
    void EnableInputControls();
    void ShowMessage(const std::string& utf8);
    void ShowHint(int id, const std::string& utf8);
    // "The main window exists and is not the dialog": the main frame is built.
    bool MainFrameExists() const;
    // "The main window is the dialog itself": no main frame, and the dialog is on screen.
    bool MainWindowIsDialog() const;
    void StartTimer(int id);
    void StopTimer(int id);
    // Timer 100 once, after the wait the schedule gives the next attempt.
    void ArmReconnectTimer();
    void SetUser(std::string user);

    ISessionSettings& m_settings;
    ILinkControl& m_link;
    UserStore& m_store;
    SessionTimings m_timings;
    ReconnectSchedule m_schedule;
    ILoginView* m_pView = nullptr;
    IMainWindowLink* m_pMain = nullptr;
    std::string m_strProgramPath;

    mutable std::mutex m_userLock;
    std::string m_strUser;
    std::string m_strRegName;
    std::string m_strPassword;
    LoginControls m_controls; // the controls as last pulled or pushed

    std::atomic<int32_t> m_nLinkState{LS_IDLE};
    bool m_bLoginPending = false;
    bool m_bSocketCreated = false;
    std::atomic<bool> m_bLogined{false};
    std::atomic<bool> m_bWebValidated{false};
    bool m_bRemember = false;
    std::atomic<bool> m_bAutoRun{false};
    bool m_bAutoRunInit = false;
    std::atomic<bool> m_bGuest{false};
    std::atomic<bool> m_bReconnecting{false};
    std::atomic<int32_t> m_nReconnectCount{0};
    // Attempts since the back-off last started afresh; unlike the count it carries over a
    // login that did not hold.
    int m_nBackoffStep = 0;
    QElapsedTimer m_loginHeld; // since the last accepted login
    bool m_bWebFailedOnce = false;
    std::atomic<int32_t> m_nLoginCount{0};
    std::atomic<bool> m_bPopMsgSubscribed{false};
    std::atomic<bool> m_bRelogin{false};
    bool m_bDialogShown = false;
    bool m_bEnded = false;

    QTimer m_reconnectTimer;
    QTimer m_loginTimeoutTimer;
    QTimer m_heartbeatTimer;
};
