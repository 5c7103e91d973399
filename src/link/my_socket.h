#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QAbstractSocket>
#include <QObject>

#include "link/link_control.h"
#include "link/link_status.h"
#include "link/node_router.h"
#include "link/packet_codec.h"

class QTcpSocket;
class UserStore;

// The RePass address with the encoded password in place of its "%s". The address is a
// template like every other service address ("%%" stands for a "%" of the domain), so it is
// filled the same way; it comes from a file the server may rewrite and is never used as a
// printf format.
std::string FillRePassAddress(std::string_view address, std::string_view encodedPassword);

// What the link reads and changes of the login logic. Called on the link thread, except
// User, which request groups may call from any thread.
class ILoginState {
public:
    virtual ~ILoginState() = default;
    virtual bool IsLogined() const = 0;   // m_bLogined
    virtual bool IsGuest() const = 0;     // m_bGuest
    virtual void ClearGuest() = 0;
    virtual std::string User() const = 0; // m_strUser, GBK
    virtual void RefreshControls() = 0;   // push the login members into the dialog's controls
};

// ILoginState over any login logic class that has these members.
template <class Logic>
class LoginStateOf final : public ILoginState {
public:
    explicit LoginStateOf(Logic& logic) : m_logic(logic) {}
    bool IsLogined() const override { return m_logic.IsLogined(); }
    bool IsGuest() const override { return m_logic.IsGuest(); }
    void ClearGuest() override { m_logic.ClearGuest(); }
    std::string User() const override { return m_logic.User(); }
    void RefreshControls() override { m_logic.RefreshControls(); }

private:
    Logic& m_logic;
};

// Where the link's message boxes go. The implementation shows them on the GUI thread and
// returns at once: the link thread never waits for a user.
class ILinkUi {
public:
    virtual ~ILinkUi() = default;
    virtual void ShowMessage(const std::string& utf8Text) = 0;
};

// The one TCP link to the quote server. It lives on the link thread: the socket, its events,
// the receive path, the login step and the heartbeat check run there. SendPacket and the
// request groups may be called from any thread.
class CMySocket : public QObject, public ILinkControl {
    Q_OBJECT
public:
    static constexpr size_t kReceiveBufferSize = 51200;
    static constexpr uint32_t kHeartbeatTimeoutMs = 300000;
    static constexpr int32_t kRePassTimeoutMs = 15000;
    static constexpr size_t kMaxRePassPageBytes = 1u << 20;

    // Milliseconds of a monotonic clock; only differences are used, modulo 2^32.
    using Clock = std::function<uint32_t()>;
    static uint32_t MonotonicMs();

    // The process-wide link. Made on first use on the calling thread; move it to the link
    // thread before its first socket is created.
    static CMySocket& GetInstance();

    explicit CMySocket(NodeConsumers consumers = {}, QObject* parent = nullptr);
    ~CMySocket() override;
    CMySocket(const CMySocket&) = delete;
    CMySocket& operator=(const CMySocket&) = delete;

    // ---- wiring, before the link is used
    void SetOwner(QObject* owner) { m_owner.store(owner); }          // gets WMU_LINK_STATUS
    void SetMainFrame(QObject* mainFrame);                          // WMU_LOGOUT_DONE, indexes
    void SetLoginState(ILoginState* state) { m_loginState.store(state); }
    void SetUi(ILinkUi* ui) { m_ui.store(ui); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetUserStore(UserStore* store) { m_userStore = store; }     // null: the default store
    void SetRePassTimeoutMs(int32_t ms) { m_rePassTimeoutMs = ms; }
    NodeRouter& Router() { return m_router; }

    // ---- socket operations (link thread)
    bool CreateSocket() override;
    void Connect(const std::string& host, int32_t port) override;
    // Closes without a close event and forgets bytes not yet consumed.
    void CloseSocket() override;
    bool IsConnected() const;

    // ---- session
    // Packs, frames and sends one packet; any thread. The frame goes to the socket in one
    // write on the link thread, so frames never interleave. False only when nothing could be
    // packed.
    bool SendPacket(std::string_view packet);
    void LoginToServer(const std::string& user, const std::string& password) override;
    void CheckHeartbeat() override;
    bool GuestSignOff(const std::string& guestUser);

    // ---- request groups (any thread)
    void RequestSettings();
    void ReportInstallTag();
    void RequestIndexQuotes();
    void SubscribeIndexQuotes() override;
    void RequestCodeTables();
    void RequestFullReports() override;
    // The full reports alone, again, for a list that subscribed after they were sent (the
    // quote list opened after the 自选股 asked for them); only on a logged-in connection.
    void RequestFullSnapshot();
    void RequestPopMsgs() override;
    void ReportPopMsgClosed(std::string_view first, std::string_view second);

    // ---- flags
    void SetExitPending(bool pending) { m_exitPending.store(pending); }
    bool ExitPending() const { return m_exitPending.load(); }
    bool NeedFullReports() const { return m_needFullReports.load(); }
    uint32_t LastBeat() const { return m_lastBeat.load(); }
    std::string KickReason() const;

    // ---- socket events and the receive path (link thread)
    void OnConnect(int error);
    void OnClose(int error);
    void OnReceive(int error);
    void ProcessBuffer();
    void HandlePacket(std::string_view packet);
    // Appends bytes as if a read had brought them, then splits them; for tests and benchmarks
    // that feed the receive path without a socket.
    void AppendReceived(std::string_view bytes);

    // How much the receive path holds, for checks that a hostile peer cannot make it grow.
    size_t BufferPending() const { return m_buffer.Pending(); }
    size_t BufferPeakCapacity() const { return m_buffer.PeakCapacity(); }
    size_t PacketPeakCapacity() const { return m_packetPeak; }

private:
    void OnSocketConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnSocketDisconnected();
    void WriteFrame(const std::string& frame);
    void PostStatus(LinkStatus status, intptr_t lParam = 0, QByteArray payload = {});
    void DropCorruptStream();
    void ShowMessage(const std::string& utf8Text);
    uint32_t Now() const { return m_clock ? m_clock() : MonotonicMs(); }
    bool Logined() const;
    std::string User() const;

    void OnLoginAnswer(std::string_view packet);
    void OnKicked(std::string_view packet);
    void OnSignOffAnswer(std::string_view packet);

    NodeRouter m_router;
    QTcpSocket* m_socket = nullptr;     // link thread only
    bool m_connected = false;           // the socket's connect event has come
    uint64_t m_generation = 0;          // changes whenever the socket is created or closed
    std::unique_ptr<char[]> m_receiveBuffer;
    FrameBuffer m_buffer;
    std::string m_packet;               // the packet being handled, reused between frames
    size_t m_packetPeak = 0;

    std::atomic<QObject*> m_owner{nullptr};
    std::atomic<QObject*> m_mainFrame{nullptr};
    std::atomic<ILoginState*> m_loginState{nullptr};
    std::atomic<ILinkUi*> m_ui{nullptr};
    UserStore* m_userStore = nullptr;
    Clock m_clock;
    int32_t m_rePassTimeoutMs = kRePassTimeoutMs;

    std::atomic<bool> m_exitPending{false};
    std::atomic<bool> m_needFullReports{true};
    std::atomic<uint32_t> m_lastBeat{0};
    std::string m_kickReason; // link thread
};
