#include "link/my_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>

#include "config/settings.h"
#include "core/messages.h"
#include "link/index_store.h"
#include "link/packets.h"
#include "link/quote_feed.h"
#include "platform/address_template.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/http_client.h"
#include "platform/user_store.h"
#include "platform/xml_cursor.h"

namespace {

// Qt keeps at most this much unread data per socket; the link drains it on every read
// event, so a flooding peer is held back by TCP instead of filling memory.
constexpr qint64 kSocketReadBufferSize = 4 * CMySocket::kReceiveBufferSize;
// A scratch packet larger than this is not kept for the next frame.
constexpr size_t kRetainedPacketCapacity = 1u << 20;
// A refusal reason longer than this is cut before it reaches a message box.
constexpr size_t kMaxShownReasonBytes = 1024;

// Error numbers for the log lines and events, 0 meaning none.
int ErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return ENOBUFS;
    default: return EIO;
    }
}

// A session token goes into web addresses later; only 32 visible ASCII characters count.
bool UsableToken(std::string_view token)
{
    if (token.size() != 32)
        return false;
    for (const char c : token) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

std::string FillRePassAddress(std::string_view address, std::string_view encodedPassword)
{
    return FillAddressTemplate(address, {encodedPassword});
}

uint32_t CMySocket::MonotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CMySocket& CMySocket::GetInstance()
{
    static CMySocket* link = new CMySocket(); // lives to the end of the program
    return *link;
}

CMySocket::CMySocket(NodeConsumers consumers, QObject* parent)
    : QObject(parent), m_router(std::move(consumers))
{
    m_receiveBuffer.reset(new (std::nothrow) char[kReceiveBufferSize]);
    if (!m_receiveBuffer)
        DiagLog("CMySocket::CMySocket [为数据接收缓冲区分配内存失败]\n");
}

CMySocket::~CMySocket()
{
    if (m_socket != nullptr) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void CMySocket::SetMainFrame(QObject* mainFrame)
{
    m_mainFrame.store(mainFrame);
    m_router.Indexes().SetMainFrame(mainFrame);
}

bool CMySocket::Logined() const
{
    ILoginState* state = m_loginState.load();
    return state != nullptr && state->IsLogined();
}

std::string CMySocket::User() const
{
    ILoginState* state = m_loginState.load();
    return state != nullptr ? state->User() : std::string();
}

void CMySocket::PostStatus(LinkStatus status, intptr_t lParam, QByteArray payload)
{
    PostMessage(m_owner.load(), WMU_LINK_STATUS, status, lParam, std::move(payload));
}

void CMySocket::ShowMessage(const std::string& utf8Text)
{
    if (ILinkUi* ui = m_ui.load())
        ui->ShowMessage(utf8Text);
}

std::string CMySocket::KickReason() const
{
    return m_kickReason;
}

// ---- socket operations

bool CMySocket::CreateSocket()
{
    CloseSocket();
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kSocketReadBufferSize);
    connect(m_socket, &QTcpSocket::connected, this, &CMySocket::OnSocketConnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &CMySocket::OnSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &CMySocket::OnSocketDisconnected);
    connect(m_socket, &QIODevice::readyRead, this, [this] { OnReceive(0); });
    return true;
}

void CMySocket::Connect(const std::string& host, int32_t port)
{
    if (m_socket == nullptr || m_socket->state() != QAbstractSocket::UnconnectedState)
        CreateSocket();
    m_connected = false;
    // Names are resolved without blocking; the outcome arrives as the connect event.
    m_socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

void CMySocket::CloseSocket()
{
    ++m_generation;
    m_connected = false;
    // Subscriptions end with the connection, whoever closes it: the next one wants its full
    // reports again.
    m_needFullReports.store(true);
    m_router.Feed().ConnectionEnded();
    if (m_socket != nullptr) {
        // Our own close raises no close event.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        // We may be inside one of its signals.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // Bytes of a closed connection must not be read as the start of the next one.
    m_buffer.Clear();
}

bool CMySocket::IsConnected() const
{
    return m_socket != nullptr && m_connected &&
           m_socket->state() == QAbstractSocket::ConnectedState;
}

void CMySocket::OnSocketConnected()
{
    m_connected = true;
    OnConnect(0);
}

void CMySocket::OnSocketError(QAbstractSocket::SocketError error)
{
    if (!m_connected)
        OnConnect(ErrorCode(error));
    else
        OnClose(error == QAbstractSocket::RemoteHostClosedError ? 0 : ErrorCode(error));
}

void CMySocket::OnSocketDisconnected()
{
    if (m_connected)
        OnClose(0);
}

// ---- events

void CMySocket::OnConnect(int error)
{
    if (error != 0) {
        DiagLogf("连接失败, Error:%d", error);
        PostStatus(LINK_CONNECT_FAILED);
        return;
    }
    m_lastBeat.store(Now());
    m_needFullReports.store(true);
    m_router.Feed().ConnectionEnded();
    DiagLog("连接成功");
    PostStatus(LINK_CONNECTED);
}

void CMySocket::OnClose(int error)
{
    DiagLogf("CMySocket::OnClose, Err:%d\n", error);
    CloseSocket();
    PostStatus(LINK_LOST, 0);
}

void CMySocket::OnReceive(int error)
{
    DiagLogf("CMySocket::OnReceive%d", error);
    if (!m_receiveBuffer)
        return;
    // Qt signals once for everything that has arrived, so read until it is drained, one
    // receive buffer at a time.
    const uint64_t generation = m_generation;
    while (m_socket != nullptr && generation == m_generation) {
        const qint64 n = m_socket->read(m_receiveBuffer.get(), kReceiveBufferSize);
        DiagLog("CMySocket::OnReceive complete");
        if (n < 0) {
            DiagLogf("Client Socket failed to Receive: %d\n", ErrorCode(m_socket->error()));
            CloseSocket();
            return;
        }
        if (n == 0)
            return;
        DiagLog("CMySocket::OnReceive complete1");
        m_buffer.Append(m_receiveBuffer.get(), static_cast<size_t>(n));
        ProcessBuffer();
    }
}

void CMySocket::AppendReceived(std::string_view bytes)
{
    m_buffer.Append(bytes);
    ProcessBuffer();
}

void CMySocket::DropCorruptStream()
{
    // A length no honest peer sends: nothing later on this stream can be trusted, so the
    // link is dropped and the session control reconnects.
    DiagLog("CMySocket::ProcessBuffer 数据流损坏，断开连接");
    CloseSocket();
    PostStatus(LINK_LOST, 0);
}

void CMySocket::ProcessBuffer()
{
    const uint64_t generation = m_generation;
    for (;;) {
        DiagLog("CMySocket::ProcessBuffer");
        if (m_buffer.Pending() < kFramePrefixSize)
            return;
        std::string_view block;
        const SplitStatus split = m_buffer.Next(block);
        if (split == SplitStatus::NeedMore) {
            DiagLog("MySocket::ProcessBuffer出错");
            return;
        }
        if (split == SplitStatus::Corrupt) {
            DropCorruptStream();
            return;
        }
        const UnpackStatus unpacked = UnpackBlock(block, m_packet);
        m_packetPeak = std::max(m_packetPeak, m_packet.capacity());
        if (unpacked == UnpackStatus::Corrupt) {
            DropCorruptStream();
            return;
        }
        if (unpacked == UnpackStatus::Broken) {
            DiagLog("解压出现问题\n");
        } else if (m_packet.size() < kPacketHeaderSize) {
            DiagLog("解压出现问题2\n");
        } else {
            HandlePacket(m_packet);
            if (generation != m_generation)
                return; // the packet closed the link; what is left belongs to it
        }
        if (m_packet.capacity() > kRetainedPacketCapacity)
            std::string().swap(m_packet);
        DiagLog("CMySocket::ProcessBuffer complete");
    }
}

// ---- sending

bool CMySocket::SendPacket(std::string_view packet)
{
    std::string frame;
    if (!FramePacket(packet, frame)) {
        DiagLog("压缩出错！\n");
        return false;
    }
    if (QThread::currentThread() == thread()) {
        WriteFrame(frame);
    } else {
        QMetaObject::invokeMethod(
            this, [this, frame = std::move(frame)] { WriteFrame(frame); }, Qt::QueuedConnection);
    }
    return true;
}

void CMySocket::WriteFrame(const std::string& frame)
{
    qint64 written = -1;
    if (m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState)
        written = m_socket->write(frame.data(), static_cast<qint64>(frame.size()));
    DiagLogf("SendBuffer Size:%lld", static_cast<long long>(written));
}

// ---- session

void CMySocket::LoginToServer(const std::string& user, const std::string& password)
{
    CSettings& settings = m_router.Settings();
    HttpRequest request;
    request.url = FillRePassAddress(settings.RePassAddress(), PercentEncode(password));
    request.totalTimeoutMs = m_rePassTimeoutMs;
    request.connectTimeoutMs = std::min(m_rePassTimeoutMs, request.connectTimeoutMs);
    request.maxBodyBytes = kMaxRePassPageBytes;
    const HttpResponse response = HttpGet(request);

    // An error status is a page that could not be opened: its body is the server's error
    // text, never a RePass value.
    std::string body;
    if (response.result == HttpResponse::Result::OpenFailed ||
        (response.Ok() && !response.StatusOk())) {
        DiagLog("oSession.OpenURL失败");
    } else if (!response.Ok()) {
        DiagLog("repass失败");
        CloseSocket();
        PostStatus(LINK_WEB_FAILED);
        return;
    } else {
        body = response.body;
    }

    std::string rePass;
    if (body.empty()) {
        DiagLog("strBuffer为空");
    } else {
        XmlCursor xml;
        if (!xml.SetDoc(body))
            DiagLog("xml.SetDoc失败");
        else if (!xml.FindElem("body"))
            DiagLog("Body找不到");
        else if (xml.FindChildElem("div"))
            rePass = xml.GetChildData();
    }

    ILoginState* state = m_loginState.load();
    if (!rePass.empty() || (state != nullptr && state->IsGuest())) {
        SendPacket(BuildLoginPacket(user, rePass, settings.BuildNumber()));
        return;
    }
    DiagLog("[CMySocket::LoginToServer] repass失败!");
    CloseSocket();
    PostStatus(LINK_WEB_FAILED);
}

void CMySocket::CheckHeartbeat()
{
    if (!Logined())
        return;
    // Unsigned 32-bit difference: the wrap of the clock does no harm.
    if (Now() - m_lastBeat.load() >= kHeartbeatTimeoutMs) {
        DiagLog("心跳检查与行情源的连接已超时，将断开连接后再尝试重新连接...");
        CloseSocket();
        PostStatus(LINK_LOST, 0);
        return;
    }
    SendPacket(BuildHeartbeat());
}

bool CMySocket::GuestSignOff(const std::string& guestUser)
{
    return SendPacket(BuildGuestSignOff(guestUser));
}

void CMySocket::HandlePacket(std::string_view packet)
{
    PacketHeader header;
    if (!ReadPacketHeader(packet, header))
        return;
    DiagLogf("datatype:%d", header.datatype);
    switch (header.datatype) {
    case DT_HEARTBEAT:
        m_lastBeat.store(Now());
        break;
    case DT_LOGIN:
        DiagLog("收到登陆信息");
        OnLoginAnswer(packet);
        break;
    case DT_KICKED:
        if (Logined())
            OnKicked(packet);
        break;
    case DT_GUEST_SIGNOFF:
        if (Logined())
            OnSignOffAnswer(packet);
        break;
    case DT_NODE_INVALID:
        if (Logined())
            DiagLog("收到无效节点：" + ReadNodeInvalidPath(packet));
        break;
    case DT_NODE:
        if (Logined())
            m_router.Route(packet);
        else
            DiagLog("未登录就收数据了");
        break;
    default:
        DiagLog("未知数据类型");
        break;
    }
}

void CMySocket::OnLoginAnswer(std::string_view packet)
{
    ResultText answer;
    const bool readable = ReadLoginAnswer(packet, answer);
    if (readable && answer.result != 0 && UsableToken(answer.text)) {
        m_router.Settings().SetSessionToken(answer.text);
        PostStatus(LINK_LOGIN_OK);
        DiagLog("登陆成功");
        RequestSettings();
        ReportInstallTag();
        return;
    }
    const bool withReason = readable && answer.result == 0;
    PostStatus(LINK_LOGIN_REFUSED, withReason ? 1 : 0);
    DiagLog("登陆失败");
    ShowMessage(withReason ? "登录失败！" + GbkToUtf8(CutGbk(answer.text, kMaxShownReasonBytes))
                           : "登录失败！请重试。");
    if (ILoginState* state = m_loginState.load())
        state->ClearGuest();
    CloseSocket();
}

void CMySocket::OnKicked(std::string_view packet)
{
    DiagLog("被断开");
    m_kickReason = ReadKickReason(packet);
    CloseSocket();
    PostStatus(LINK_LOST, 1, QByteArray(m_kickReason.data(), static_cast<qsizetype>(m_kickReason.size())));
}

void CMySocket::OnSignOffAnswer(std::string_view packet)
{
    ResultText answer;
    if (ReadSignOffAnswer(packet, answer) && answer.result != 0) {
        if (ILoginState* state = m_loginState.load()) {
            state->ClearGuest();
            state->RefreshControls();
        }
        UserStore fallback;
        UserStore& store = m_userStore != nullptr ? *m_userStore : fallback;
        store.SetDword("Guest", 0);
        // The name is a login name: it cannot be longer than the login packet's field, and a
        // huge one must not swell the per-user store.
        store.SetString("RegName", CutGbk(answer.text, kMaxUserChars));
    }
    if (m_exitPending.load())
        PostMessage(m_mainFrame.load(), WMU_LOGOUT_DONE, 0, 0);
}
