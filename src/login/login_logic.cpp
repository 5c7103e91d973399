/*
 * Drives the login to the quote server as a state machine fed by dialog actions, posted link
 * events and three timers. OnLogin is the common way in: it checks the members, then acts on
 * m_nLinkState, either logging in over an open connection or connecting and leaving
 * m_bLoginPending for the connected event to finish. A lost link can start a chain of timed
 * reconnections, which go through OnLogin again until a login succeeds or the attempts run out.
 * m_controls mirrors the dialog's boxes beside the working members, so values must be pulled or
 * pushed when either side changes.
 */
#include "login/login_logic.h"

#include <QRandomGenerator>

#include "login/autostart.h"
#include "login/machine_id.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/user_store.h"

namespace {

// The user-name box shows this for an anonymous login (GBK "匿名").
const std::string kAnonymousName = Utf8ToGbk("匿名");

// Applied to the user name and the password, in bytes: of a 45-byte name the first 39 are used.
constexpr size_t kMaxFieldBytes = 39;

std::string CutBytes(const std::string& s, size_t n)
{
    return s.size() > n ? s.substr(0, n) : s;
}

} // namespace

CLoginDlgV2::CLoginDlgV2(ISessionSettings& settings, ILinkControl& link, UserStore& store,
                         SessionTimings timings, QObject* parent)
    : MessageReceiver(parent), m_settings(settings), m_link(link), m_store(store),
      m_timings(timings), m_reconnectTimer(this), m_loginTimeoutTimer(this), m_heartbeatTimer(this)
{
    m_schedule.capMs = m_timings.reconnectMs;
    m_schedule.baseMs = m_timings.reconnectBaseMs;
    // One shot, because each attempt gets its own delay; OnTimer has to arm it again for the next
    // one.
    m_reconnectTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early, which would eat into the schedule's margins.
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    m_loginTimeoutTimer.setInterval(m_timings.loginTimeoutMs);
    m_heartbeatTimer.setInterval(m_timings.heartbeatMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { OnTimer(ID_RECONNECT_TIMER); });
    connect(&m_loginTimeoutTimer, &QTimer::timeout, this,
            [this] { OnTimer(ID_LOGIN_TIMEOUT_TIMER); });
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { OnTimer(ID_HEARTBEAT_TIMER); });
}

CLoginDlgV2::~CLoginDlgV2() = default;

std::string CLoginDlgV2::User() const
{
    // Hands out a copy made under the lock, so a reader on another thread cannot see a name half
    // replaced.
    std::lock_guard lock(m_userLock);
    return m_strUser;
}

std::string CLoginDlgV2::TrimmedUser() const
{
    return TrimWhite(User());
}

void CLoginDlgV2::SetUser(std::string user)
{
    std::lock_guard lock(m_userLock);
    m_strUser = std::move(user);
}

bool CLoginDlgV2::MainFrameExists() const
{
    return m_pMain != nullptr && m_pMain->MainWindowExists();
}

// True while the dialog is the program's only window. A lost link then leads to a prompt instead
// of automatic reconnection.
bool CLoginDlgV2::MainWindowIsDialog() const
{
    return !MainFrameExists() && m_bDialogShown;
}

void CLoginDlgV2::StartTimer(int id)
{
    switch (id) {
    // The delay is worked out anew at each start, while the other two timers keep the interval set
    // in the constructor.
    case ID_RECONNECT_TIMER: ArmReconnectTimer(); break;
    case ID_LOGIN_TIMEOUT_TIMER: m_loginTimeoutTimer.start(); break;
    case ID_HEARTBEAT_TIMER: m_heartbeatTimer.start(); break;
    }
}

void CLoginDlgV2::StopTimer(int id)
{
    switch (id) {
    case ID_RECONNECT_TIMER: m_reconnectTimer.stop(); break;
    case ID_LOGIN_TIMEOUT_TIMER: m_loginTimeoutTimer.stop(); break;
    case ID_HEARTBEAT_TIMER: m_heartbeatTimer.stop(); break;
    }
}

void CLoginDlgV2::ArmReconnectTimer()
{
    // m_nBackoffStep counts the attempts already made, so adding 1 names the coming one. The
    // random number, from 0 up to but not including 1, lets the delay vary.
    const int ms = ReconnectDelayMs(m_schedule, m_nBackoffStep + 1, QRandomGenerator::global()->generateDouble());
    DiagLogf("reconnection: next attempt in %d ms", ms);
    m_reconnectTimer.start(ms);
}

bool CLoginDlgV2::TimerActive(int id) const
{
    switch (id) {
    case ID_RECONNECT_TIMER: return m_reconnectTimer.isActive();
    case ID_LOGIN_TIMEOUT_TIMER: return m_loginTimeoutTimer.isActive();
    case ID_HEARTBEAT_TIMER: return m_heartbeatTimer.isActive();
    }
    return false;
}

void CLoginDlgV2::PullControls(const LoginControls& c)
{
    m_controls = c;
    m_strRegName = c.regName;
    m_strPassword = c.password;
    m_bRemember = c.remember;
    m_bAutoRun = c.autoRun;
    // These two flags live in the settings rather than in members here; PushControls reads them
    // back from there.
    m_settings.SetFlags(c.wangTong, c.useProxy);
}

void CLoginDlgV2::PushControls()
{
    m_controls.regName = m_strRegName;
    m_controls.password = m_strPassword;
    m_controls.remember = m_bRemember;
    m_controls.autoRun = m_bAutoRun;
    m_controls.wangTong = m_settings.WangTongUser();
    m_controls.useProxy = m_settings.UseProxy();
    if (m_pView != nullptr)
        m_pView->PushControls(m_controls);
}

void CLoginDlgV2::RefreshControls()
{
    PushControls();
}

void CLoginDlgV2::SetAutoRun(bool on)
{
    m_bAutoRun = on;
    // Moving the starting value along keeps OnDestroy from seeing a change and writing the
    // autostart entry.
    m_bAutoRunInit = on;
    PushControls();
}

// Undoes the disabling done by OnLogin and OnAnonymousLogin, so it belongs on the paths that hand
// control back to the user.
void CLoginDlgV2::EnableInputControls()
{
    if (m_pView == nullptr)
        return;
    m_pView->EnableControl(IDC_LOGIN, true);
    m_pView->SetLoginBitmap(IDB_LOGIN);
    for (int id : {IDC_USER, IDC_PASSWORD, IDC_WANGTONG, IDC_PROXY})
        m_pView->EnableControl(id, true);
}

void CLoginDlgV2::ShowDialog(bool show)
{
    // Shown or hidden after more than one attempt, the dialog shows the members as they are now.
    if (m_nLoginCount > 1)
        PushControls();
    // Recorded even without a view, since MainWindowIsDialog and the web failure handler depend on
    // it.
    m_bDialogShown = show;
    if (m_pView != nullptr)
        m_pView->ShowDialog(show);
}

void CLoginDlgV2::ShowMessage(const std::string& utf8)
{
    if (m_pView != nullptr)
        m_pView->ShowMessage(utf8);
}

void CLoginDlgV2::ShowHint(int id, const std::string& utf8)
{
    if (m_pView != nullptr)
        m_pView->ShowHint(id, utf8);
}

void CLoginDlgV2::StartWith(const LoginControls& controls, bool anonymous)
{
    // Loads the settings and stored credentials without acting on them; the given controls then
    // take precedence.
    OnInitDialog(controls, false);
    if (anonymous) {
        OnAnonymousLogin(controls);
        return;
    }
    // The stored credentials may have set the guest flag, and OnLogin would then ignore the name
    // typed in the box.
    m_bGuest = false;
    m_bRemember = controls.remember;
    OnLogin(controls);
}

void CLoginDlgV2::OnInitDialog(const LoginControls& controls, bool decide)
{
    m_controls = controls;
    if (!m_settings.Load())
        ShowMessage("读取配置文件失败！");

    std::optional<std::string> autorun = ReadAutostartCommand();
    // The existence of an entry ticks the box, whichever program it names. The value found here is
    // kept so that OnDestroy can tell whether the user changed it.
    m_bAutoRun = autorun.has_value();
    m_bAutoRunInit = m_bAutoRun;
    m_controls.autoRun = m_bAutoRun;
    m_controls.wangTong = m_settings.WangTongUser();
    m_controls.useProxy = m_settings.UseProxy();

    // Opening the dialog again keeps the socket and link state of the first time.
    if (!m_bSocketCreated) {
        m_bSocketCreated = true;
        m_link.CreateSocket();
        m_nLinkState = LS_IDLE;
    }

    if (m_bLogined) {
        if (m_pView != nullptr)
            m_pView->EnableControl(IDC_LOGIN, false);
    } else {
        LoginCredentials c;
        bool guest = false;
        // The result is not needed: a load that stopped early keeps what it restored in `c`, and
        // an empty name or password is dealt with below.
        LoadLoginInfo(c, m_store);
        guest = c.m_bGuest;
        m_bGuest = guest;
        // For a guest the name and password members are left alone, because OnAnonymousLogin fills
        // them itself.
        if (!guest) {
            m_bRemember = c.m_bRemember;
            SetUser(c.m_strUser);
            m_strRegName = c.m_strRegName;
            m_strPassword = c.m_strPassword;
        }
        PushControls();
    }

    // Runs whether or not a login exists, until OnDestroy stops it.
    StartTimer(ID_HEARTBEAT_TIMER);
    if (!decide)
        return;

    if (m_bGuest) {
        OnAnonymousLogin(m_controls);
        return;
    }
    if (!User().empty() && m_pView != nullptr)
        m_pView->ShowControl(IDC_ANONYMOUS, false);
    if (m_bRemember && !User().empty() && !m_strPassword.empty()) {
        // OnLogin without arguments pulls m_controls, which PushControls has filled from the
        // stored values; without that push the pull would overwrite them with the dialog's initial
        // contents.
        OnLogin();
        return;
    }
    if (m_pView != nullptr)
        m_pView->EnableControl(IDC_LOGIN, true);
    ShowDialog(true);
}

void CLoginDlgV2::OnLogin(const LoginControls& controls)
{
    m_controls = controls;
    OnLogin();
}

void CLoginDlgV2::OnLogin()
{
    // The count steers later steps: a server is selected only on the first attempt, and from the
    // second on ShowDialog pushes the members and a successful login may renew subscriptions.
    ++m_nLoginCount;
    PullControls(m_controls);
    if (m_pView != nullptr)
        m_pView->StopTrayBlinking();
    // A requested new login discards the old session only now. The closed state makes the switch
    // below replace the socket, and clearing the validation flag has the page requested again
    // after the login.
    if (m_bRelogin) {
        m_bLogined = false;
        m_nLinkState = LS_CLOSED;
        m_bWebValidated = false;
        m_bPopMsgSubscribed = false;
    }
    m_bRelogin = false;
    // A guest keeps the machine name set by OnAnonymousLogin, as the box holds only a display
    // name.
    if (!m_bGuest)
        SetUser(m_strRegName);
    if (m_nLoginCount == 1 && !m_settings.SelectServer()) {
        ShowMessage("选取服务器失败");
        return;
    }
    // Trimming comes before the empty test, so a name of blanks is refused, and before the cut, so
    // leading blanks do not use up the 39 bytes.
    std::string user = TrimWhite(User());
    SetUser(user);
    if (user.empty()) {
        ShowHint(IDC_USER, "请您输入用户名后再登录!");
        if (m_pView != nullptr)
            m_pView->FocusControl(IDC_LOGIN);
        return;
    }
    user = CutBytes(user, kMaxFieldBytes);
    SetUser(user);
    if (user.find_first_of("'\"") != std::string::npos) {
        ShowHint(IDC_USER, "用户名存在非法字符，请修正后再登录!");
        if (m_pView != nullptr)
            m_pView->FocusControl(IDC_LOGIN);
        return;
    }
    if (m_strPassword.empty() && !m_bGuest) {
        ShowHint(IDC_PASSWORD, "请您输入密码后再登录!");
        return;
    }
    m_strPassword = CutBytes(m_strPassword, kMaxFieldBytes);
    if (m_pView != nullptr) {
        m_pView->EnableControl(IDC_LOGIN, false);
        m_pView->SetLoginBitmap(IDB_LOGIN_BUSY);
    }
    DiagLogf("%s:%d", m_settings.ServerAddress().c_str(), m_settings.ServerPort());

    // An open connection is used at once and a closed one needs a fresh socket first, while the
    // idle and failed states connect with the socket they have. If a connect is already under way,
    // marking the login as pending is enough.
    switch (m_nLinkState.load()) {
    case LS_CONNECTED:
        m_link.LoginToServer(user, m_strPassword);
        break;
    case LS_CLOSED:
        m_link.CloseSocket();
        m_link.CreateSocket();
        [[fallthrough]];
    case LS_IDLE:
    case LS_CONNECT_FAILED:
        // State and pending flag are set ahead of the call, so the connected event finds them in
        // place however soon it comes.
        m_nLinkState = LS_CONNECTING;
        m_bLoginPending = true;
        m_link.Connect(m_settings.ServerAddress(), m_settings.ServerPort());
        break;
    case LS_CONNECTING:
        m_bLoginPending = true;
        break;
    }
}

void CLoginDlgV2::OnAnonymousLogin(const LoginControls& controls)
{
    m_controls = controls;
    m_bGuest = true;
    std::string id = GetMachineId();
    if (id.empty()) {
        ShowMessage("匿名登录失败！");
        return;
    }
    // The box shows a display name while the login itself uses the machine id between tildes: an
    // id of abc logs in as ~abc~.
    m_strRegName = kAnonymousName;
    SetUser("~" + id + "~");
    m_strPassword.clear();
    m_controls.regName = m_strRegName;
    m_controls.password.clear();
    // Also refreshes m_controls, from which OnLogin is about to pull; stale contents there would
    // bring back an earlier password.
    PushControls();
    if (m_pView != nullptr) {
        for (int c : {IDC_USER, IDC_PASSWORD, IDC_LOGIN})
            m_pView->EnableControl(c, false);
    }
    OnLogin();
}

void CLoginDlgV2::OnCancel(const LoginControls& controls)
{
    PullControls(controls);
    // Cancelling withdraws a requested new login, so the running session is not torn down by the
    // next OnLogin.
    m_bRelogin = false;
    if (m_bLogined) {
        ShowDialog(false);
        return;
    }
    if (MainFrameExists()) {
        // The main frame is hidden only when the program lives in the tray; either way the
        // dialog goes away and the main frame decides.
        ShowDialog(false);
        return;
    }
    // Set before anything else, so that a connect failure or refusal arriving late neither tries
    // another server nor reopens the dialog.
    m_bEnded = true;
    ShowDialog(false);
    if (m_pView != nullptr)
        m_pView->EndLoginThread();
    emit ended();
}

void CLoginDlgV2::OnFlagBoxChanged(const LoginControls& controls)
{
    PullControls(controls);
    // The pull has already passed the new flags to the settings, so the selection runs with them.
    m_settings.SelectServer();
}

void CLoginDlgV2::OnDestroy(const LoginControls& controls)
{
    PullControls(controls);
    // Touches the autostart entry only if the box differs from what was found at the start and the
    // program's path is known.
    if (m_bAutoRun != m_bAutoRunInit && !m_strProgramPath.empty()) {
        ShowMessage("为了保存开机启动设置，本程序需要写注册表，监测注册表的程序可能会提醒您这一情况，请信任它。");
        ApplyAutostart(m_bAutoRun, m_strProgramPath);
    }
    m_store.SetDword("WangTongUser", m_settings.WangTongUser() ? 1 : 0);
    m_store.SetDword("UseProxy", m_settings.UseProxy() ? 1 : 0);
    // SaveLoginInfo writes nothing unless logged in, so a session ending without a login leaves
    // the stored credentials alone; the two flags above are stored either way.
    LoginCredentials c{User(), m_strRegName, m_strPassword, m_bRemember, m_bGuest, m_bLogined};
    SaveLoginInfo(c, m_store);
    StopTimer(ID_HEARTBEAT_TIMER);
}

void CLoginDlgV2::OnMessage(const PostedMessage& msg)
{
    switch (msg.id()) {
    case WMU_LINK_STATUS: OnLinkStatus(msg.wParam(), msg.lParam(), msg.payload()); break;
    case WMU_WEB_VALIDATE_FAILED: OnWebValidateFailed(msg.wParam()); break;
    case WMU_RELOGIN: OnRelogin(); break;
    default: break;
    }
}

void CLoginDlgV2::OnLinkStatus(uintptr_t code, intptr_t lParam, const QByteArray& payload)
{
    switch (code) {
    case LINK_CONNECTED:
        // Being connected is not yet being logged in; that flag waits for LINK_LOGIN_OK.
        m_bLogined = false;
        m_nLinkState = LS_CONNECTED;
        if (m_bLoginPending) {
            m_link.LoginToServer(TrimmedUser(), m_strPassword);
            m_bLoginPending = false;
            // Started once the login has been sent, so it measures the wait for the answer and not
            // the time spent connecting.
            StartTimer(ID_LOGIN_TIMEOUT_TIMER);
        }
        break;

    case LINK_CONNECT_FAILED:
        StopTimer(ID_LOGIN_TIMEOUT_TIMER);
        m_bLogined = false;
        m_nLinkState = LS_CONNECT_FAILED;
        if (m_nReconnectCount >= m_schedule.maxAttempts) {
            ShowMessage("与服务器的连接已断开，请检查您的网络！");
            m_bGuest = false;
            m_bWebValidated = false;
            if (MainFrameExists())
                m_pMain->PostShowLinkState(LINK_PANE_DISCONNECTED);
            ShowDialog(true);
            m_nReconnectCount = 0;
            StopTimer(ID_RECONNECT_TIMER);
            m_bReconnecting = false;
            EnableInputControls();
        }
        // During a reconnection a failed connect ends here, because the running timer makes the
        // next attempt. Otherwise the servers are tried one after the other until NextServer(true)
        // has none to offer, and the user is asked.
        if (!m_bEnded && !m_bReconnecting) {
            if (m_settings.NextServer(true)) {
                DiagLog("SNT_CONNECTED_FAILD");
                OnLogin();
            } else {
                m_settings.NextServer(false);
                ShowDialog(true);
                std::string text = "与服务器连接失败！";
                if (!m_settings.UseProxy())
                    text += "\n\n您可通过勾选【使用代理服务器】重新登录。";
                ShowMessage(text);
                m_bGuest = false;
                m_bWebValidated = false;
                EnableInputControls();
            }
        }
        break;

    case LINK_LOGIN_OK:
        StopTimer(ID_LOGIN_TIMEOUT_TIMER);
        StopTimer(ID_RECONNECT_TIMER);
        m_nReconnectCount = 0;
        m_bReconnecting = false;
        m_bLogined = true;
        // Measures how long this login lasts; LINK_LOST uses it to choose the backoff step.
        m_loginHeld.start();
        // A repeated login that is still validated renews its subscriptions here, since those of
        // the former connection ended with it.
        if (m_nLoginCount > 1 && m_bWebValidated) {
            m_link.SubscribeIndexQuotes();
            m_link.RequestPopMsgs();
        }
        if (m_pMain != nullptr && m_pMain->QuoteListOpen())
            m_link.RequestFullReports();
        emit loggedIn();
        {
            LoginCredentials c{User(), m_strRegName, m_strPassword, m_bRemember, m_bGuest, true};
            SaveLoginInfo(c, m_store);
            // Takes back the name as SaveLoginInfo trimmed it.
            SetUser(c.m_strUser);
        }
        if (MainFrameExists()) {
            m_pMain->ShowMainWindow(true);
            m_pMain->AttachDialog(true);
            ShowDialog(false);
            m_pMain->PostShowLinkState(LINK_PANE_CONNECTED);
            if (!m_bWebValidated)
                m_pMain->PostValidateToTrackView();
        }
        break;

    case LINK_LOGIN_REFUSED:
        m_bLogined = false;
        m_nLinkState = LS_CLOSED;
        StopTimer(ID_LOGIN_TIMEOUT_TIMER);
        // Only the choice for the next login changes; no login is started here. During a
        // reconnection the inputs stay as they are, because the timer goes on trying.
        if (lParam != 0)
            m_settings.NextServer(false);
        else
            m_settings.NextDomain();
        if (!m_bEnded) {
            ShowDialog(true);
            if (!m_bReconnecting)
                EnableInputControls();
        }
        break;

    case LINK_LOST: {
        // Reads and clears the flag in one step; the old value decides below whether the login had
        // lasted at all.
        const bool wasLogined = m_bLogined.exchange(false);
        m_nLinkState = LS_CLOSED;
        std::string text = "与服务器的连接已断开，";
        // A nonzero value means the payload carries a reason as GBK text. The loss is then shown
        // to the user, and no automatic reconnection starts.
        if (lParam != 0) {
            text += GbkToUtf8(std::string(payload.constData(), static_cast<size_t>(payload.size())));
            ShowMessage(text);
            m_bGuest = false;
            m_bWebValidated = false;
            if (MainFrameExists()) {
                m_pMain->ShowMainWindow(false);
                m_pMain->AttachDialog(false);
            }
            ShowDialog(true);
            EnableInputControls();
        } else if (MainWindowIsDialog()) {
            m_settings.NextServer(false);
            ShowMessage("与服务器连接失败，请重试！");
            m_bGuest = false;
            m_bWebValidated = false;
            ShowDialog(true);
            if (!m_bReconnecting)
                EnableInputControls();
        } else {
            // A link lost before its login was accepted held for no time at all.
            const int64_t held = wasLogined && m_loginHeld.isValid() ? m_loginHeld.elapsed() : 0;
            // The attempt count restarts from zero with each loss, but the backoff step is carried
            // on through ReconnectStartStep, so the waiting times need not start over.
            m_nBackoffStep = ReconnectStartStep(m_schedule, m_nBackoffStep, held);
            // While this is set, failed connects bring up no prompt of their own and the login
            // timeout does nothing.
            m_bReconnecting = true;
            m_nReconnectCount = 0;
            StartTimer(ID_RECONNECT_TIMER);
            if (MainFrameExists())
                m_pMain->RefreshLinkPane(LINK_PANE_CONNECTING);
        }
        break;
    }

    case LINK_WEB_FAILED:
        m_bLogined = false;
        // The closed state makes the OnLogin below build a new socket and connect again.
        m_nLinkState = LS_CLOSED;
        if (MainFrameExists()) {
            m_pMain->ShowMainWindow(false);
            m_pMain->AttachDialog(false);
        }
        if (!m_bDialogShown)
            ShowDialog(true);
        if (m_pView != nullptr) {
            m_pView->EnableControl(IDC_LOGIN, true);
            m_pView->SetLoginBitmap(IDB_LOGIN);
        }
        // The first failure moves to the next domain and logs in again by itself; once the flag is
        // set, a failure is shown to the user instead.
        if (m_bWebFailedOnce) {
            ShowMessage("连接到Web服务器失败！请重试。");
            m_bGuest = false;
            m_bWebValidated = false;
            m_settings.NextDomain();
            if (!m_bReconnecting)
                EnableInputControls();
        } else {
            m_settings.NextDomain();
            DiagLog("SNT_WEBCANNOTCONNECT");
            OnLogin();
            m_bWebFailedOnce = true;
        }
        break;

    default:
        break;
    }
}

void CLoginDlgV2::OnTimer(int id)
{
    switch (id) {
    case ID_RECONNECT_TIMER:
        if (m_nReconnectCount >= m_schedule.maxAttempts) {
            DiagLog("reconnection: given up");
            m_bReconnecting = false;
            StopTimer(ID_RECONNECT_TIMER);
            // The last attempt ended otherwise than in a failed connect (whose handler gives
            // up itself): the pane must still say that the link is gone.
            if (MainFrameExists())
                m_pMain->PostShowLinkState(LINK_PANE_DISCONNECTED);
            return;
        }
        if (!m_bLogined) {
            // Without the closed state, an attempt still hanging in LS_CONNECTING would make
            // OnLogin merely mark the login as pending and wait for it.
            m_nLinkState = LS_CLOSED;
            m_link.CloseSocket();
            m_settings.NextServer(false);
            DiagLog("ReConnet");
            OnLogin();
            // Counted after the attempt: with a limit of 3, the first three ticks try and the
            // fourth gives up.
            ++m_nReconnectCount;
            ++m_nBackoffStep;
        }
        // The tick after the last attempt gives up.
        StartTimer(ID_RECONNECT_TIMER);
        break;

    case ID_LOGIN_TIMEOUT_TIMER:
        // This timer repeats by itself, so it has to be stopped to report one timeout once.
        StopTimer(ID_LOGIN_TIMEOUT_TIMER);
        // Nothing is left to time out after a login or on a closed link, and during a reconnection
        // the other timer is in charge.
        if (m_bLogined || m_bReconnecting || m_nLinkState == LS_CLOSED)
            return;
        m_link.CloseSocket();
        m_nLinkState = LS_CLOSED;
        if (m_pView != nullptr) {
            m_pView->EnableControl(IDC_LOGIN, true);
            m_pView->SetLoginBitmap(IDB_LOGIN);
        }
        // Walks through the untried servers as a failed connect does, and asks the user when none
        // is left.
        if (m_settings.NextServer(true)) {
            DiagLog("TimeOut");
            OnLogin();
        } else {
            std::string text = "登录服务器超时，";
            text += m_settings.UseProxy() ? "请检查网络状态后重新登录！"
                                          : "\n\n您可通过勾选【使用代理服务器】重新登录。";
            ShowMessage(text);
        }
        break;

    case ID_HEARTBEAT_TIMER:
        m_link.CheckHeartbeat();
        break;
    }
}

void CLoginDlgV2::OnWebValidateFailed(uintptr_t wParam)
{
    if (wParam != 1)
        return;
    m_bLogined = false;
    m_nLinkState = LS_CLOSED;
    ShowMessage("登录失败！用户验证失败。");
    StopTimer(ID_LOGIN_TIMEOUT_TIMER);
    ShowDialog(true);
    if (m_pView != nullptr) {
        m_pView->EnableControl(IDC_LOGIN, true);
        m_pView->SetLoginBitmap(IDB_LOGIN);
    }
}

void CLoginDlgV2::OnRelogin()
{
    // The present connection stays up for now: OnLogin replaces it when the user confirms, and
    // OnCancel clears the flag and keeps it.
    m_bRelogin = true;
    // Otherwise a pending attempt could log in with the old data while the dialog is open.
    StopTimer(ID_RECONNECT_TIMER);
    m_bReconnecting = false;
    m_nReconnectCount = 0;
    // A guest's display name and machine name are no use for a normal login. For others only a
    // password that was not to be remembered is cleared.
    if (m_bGuest) {
        m_strRegName.clear();
        m_strPassword.clear();
        SetUser({});
    } else if (!m_bRemember) {
        m_strPassword.clear();
    }
    if (m_pMain != nullptr)
        m_pMain->AttachDialog(false);
    ShowDialog(true);
    if (MainFrameExists())
        m_pMain->ShowMainWindow(false);
    EnableInputControls();
    // Needed explicitly because ShowDialog pushes only after more than one attempt, and the
    // cleared fields must reach the boxes.
    PushControls();
    // Reset last, as the test above still needs it; from here on OnLogin takes the name from the
    // box.
    m_bGuest = false;
}
