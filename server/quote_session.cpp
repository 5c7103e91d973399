/*
 * Runs one client link: it collects bytes, splits them into frames, unpacks them and acts on each
 * packet by its datatype. Only heartbeats and logins are served before login; node requests,
 * receipts and reports need m_loggedIn. Answers and pushes alike leave through Send, which also
 * watches the backlog. A link ends through CutOff, which lets a reason go out first, or Drop,
 * which ends it at once; both set m_closing, and from then on nothing more is read or sent.
 */
#include "quote_session.h"

#include <utility>

#include <QHostAddress>
#include <QTimer>

#include "link/packets.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "quote_server.h"

namespace qvdemo {

namespace {

// The control interface lists what clients reported; a client that keeps reporting must not
// grow the list without end, so the oldest entries give way.
constexpr size_t kMaxReports = 10000;

// Makes room before adding, so a list of 10000 stays at 10000. The item is forwarded, so a moved
// report is not copied.
template <class List, class Item> void AppendReport(List& list, Item&& item)
{
    if (list.size() >= kMaxReports)
        list.erase(list.begin());
    list.push_back(std::forward<Item>(item));
}

} // namespace

// The server is the parent of the session and the session that of the socket, so deleting a
// session also deletes its socket.
QuoteSession::QuoteSession(QTcpSocket* socket, QuoteServer& server)
    : QObject(&server), m_socket(socket), m_server(server)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &QuoteSession::OnReadyRead);
    // The signal comes from the socket this session owns, so the session is deleted later from the
    // event loop and not inside the socket's own call.
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_server.Forget(this);
        deleteLater();
    });
    // A link that never logs in does not keep its place for ever.
    QTimer::singleShot(kLoginDeadlineMs, this, [this] {
        if (!m_loggedIn && !m_closing) {
            DiagLogf("quote: %s did not log in in time; link dropped\n", Peer().c_str());
            Drop();
        }
    });
}

QuoteSession::~QuoteSession()
{
    // The socket is destroyed after this body, as a child; disconnecting first keeps its last
    // signals from reaching a half-destroyed session.
    m_socket->disconnect(this);
    m_server.Forget(this);
    // A validation after the link is gone fails: the token lives as long as its session.
    if (!m_token.empty())
        m_server.m_state.accounts.DropToken(m_token);
}

std::string QuoteSession::Peer() const
{
    return m_socket->peerAddress().toString().toStdString() + ":" + std::to_string(m_socket->peerPort());
}

// May end the session, so callers must expect m_closing to be set afterwards. The limit counts
// unsent bytes plus this frame: exactly 33554432 still passes, one more drops the link.
void QuoteSession::Send(const QByteArray& frame)
{
    if (m_closing)
        return;
    if (m_socket->bytesToWrite() + frame.size() > QuoteServer::kMaxBacklogBytes) {
        DiagLogf("quote: %s does not read its pushes; link dropped\n", Peer().c_str());
        Drop();
        return;
    }
    m_socket->write(frame);
}

void QuoteSession::SendPacket(const std::string& packet)
{
    std::string frame;
    if (FramePacket(packet, frame))
        Send(QByteArray(frame.data(), static_cast<qsizetype>(frame.size())));
}

// Says goodbye in a fixed order: the kick packet must go before m_closing is set, because Send
// ignores everything after that.
void QuoteSession::CutOff(const std::string& reasonGbk)
{
    if (m_closing)
        return;
    SendPacket(BuildKick(reasonGbk));
    m_closing = true;
    m_server.Forget(this);
    // Closes only after the queued bytes are written, so the reason can still arrive; abort would
    // discard them.
    m_socket->disconnectFromHost();
    // A peer that does not read would hold the closing link open.
    QTimer::singleShot(5000, this, [this] { m_socket->abort(); });
}

// Throws away unsent data. Deletion waits for the event loop because callers such as OnReadyRead
// and Republish are still using the session.
void QuoteSession::Drop()
{
    if (m_closing)
        return;
    m_closing = true;
    m_server.Forget(this);
    m_socket->abort();
    deleteLater();
}

void QuoteSession::OnReadyRead()
{
    while (!m_closing && m_socket->bytesAvailable() > 0) {
        char buf[16384];
        qint64 n = m_socket->read(buf, sizeof buf);
        if (n <= 0)
            break;
        m_in.Append(buf, static_cast<size_t>(n));
        // Tested after each read of at most 16384 bytes, which bounds what an unfinished frame can
        // pile up.
        if (m_in.Pending() > kMaxClientPacket + 64) {
            DiagLogf("quote: %s sent a frame larger than a client packet; link dropped\n", Peer().c_str());
            Drop();
            return;
        }
        // One read may bring several frames or part of one: whole frames are handled here, and a
        // rest stays in m_in for the next read.
        for (;;) {
            std::string_view block;
            SplitStatus s = m_in.Next(block);
            if (s == SplitStatus::NeedMore)
                break;
            // Limits the block and also the number at offset 4 of its head, before UnpackBlock
            // does any work. The head is read only when the block is long enough to have one.
            if (s == SplitStatus::Corrupt || block.size() > kMaxClientPacket + kBlockOverhead ||
                (block.size() >= kBlockHeadSize && GetU32(block.data() + 4) > kMaxClientPacket)) {
                DiagLogf("quote: %s sent a corrupt stream; link dropped\n", Peer().c_str());
                Drop();
                return;
            }
            std::string packet;
            UnpackStatus u = UnpackBlock(block, packet);
            if (u == UnpackStatus::Corrupt) {
                Drop();
                return;
            }
            // HandlePacket reads the header without checking the result, so shorter packets must
            // stop here.
            if (u == UnpackStatus::Broken || packet.size() < kPacketHeaderSize) {
                // A bad block costs only that frame, as on the client side.
                DiagLogf("quote: %s sent a broken frame; skipped\n", Peer().c_str());
                continue;
            }
            HandlePacket(packet);
            // Handling a packet can drop this session; the frames left in the buffer are then
            // ignored.
            if (m_closing)
                return;
        }
    }
}

void QuoteSession::HandlePacket(std::string_view packet)
{
    PacketHeader h;
    ReadPacketHeader(packet, h);
    // These two types are served without a login; the second switch is reached only by other
    // types.
    switch (h.datatype) {
    case DT_HEARTBEAT:
        if (m_server.m_echoHeartbeats)
            Send(m_server.m_heartbeatFrame);
        return;
    case DT_LOGIN:
        HandleLogin(packet);
        return;
    default:
        break;
    }
    if (!m_loggedIn) {
        DiagLogf("quote: %s sent datatype %d before logging in; ignored\n", Peer().c_str(), h.datatype);
        return;
    }
    switch (h.datatype) {
    case DT_NODE:
    case DT_SUBSCRIBE_NODE:
        HandleNodeRequest(packet);
        break;
    case DT_GUEST_SIGNOFF: {
        std::string guest;
        if (!ReadGuestSignOff(packet, guest))
            break;
        auto it = m_server.m_guestAccounts.find(guest);
        if (it != m_server.m_guestAccounts.end())
            SendPacket(BuildSignOffAnswer(1, it->second));
        else
            SendPacket(BuildSignOffAnswer(0, ""));
        break;
    }
    case DT_POPMSG_CLOSED: {
        PopMsgReceipt r;
        if (ReadPopMsgClosed(packet, r.first, r.second)) {
            // The name comes from the login, not from the packet, so a receipt counts for the
            // session's own user.
            r.sessionUser = m_user;
            // Must come before the report is moved into the list, which may empty its strings.
            m_server.NoteRead(m_user, r.first, r.second);
            AppendReport(m_server.m_state.receipts, std::move(r));
        }
        break;
    }
    case DT_INSTALL_TAG: {
        InstallTagReport r;
        if (ReadInstallTag(packet, r.user, r.tag)) {
            r.sessionUser = m_user;
            AppendReport(m_server.m_state.installTags, std::move(r));
        }
        break;
    }
    default:
        DiagLogf("quote: %s sent unknown datatype %d; ignored\n", Peer().c_str(), h.datatype);
        break;
    }
}

// Answers with 0 and leaves the link open, so the client can try again on it.
void QuoteSession::Refuse(const std::string& reasonUtf8)
{
    SendPacket(BuildLoginAnswer(0, Utf8ToGbk(reasonUtf8)));
}

// Checks run from the refusal list to the empty name, then guest or account; the first that fails
// answers and ends the login. Only a full pass creates a token and sets m_loggedIn.
void QuoteSession::HandleLogin(std::string_view packet)
{
    // Returns before anything changes, so an earlier login on this link stays valid.
    if (!m_server.m_answerLogins)
        return;
    LoginRequest req;
    if (!ReadLoginPacket(packet, req))
        return;

    // A new login on the same link replaces the old one.
    if (m_loggedIn) {
        m_server.m_state.accounts.DropToken(m_token);
        m_loggedIn = false;
        m_token.clear();
    }
    // Set even if the login is refused below, which is why Kick and OnLoggedIn test LoggedIn as
    // well as the name.
    m_user = req.user;
    m_guest = false;

    auto refused = m_server.m_refusedUsers.find(req.user);
    if (refused != m_server.m_refusedUsers.end()) {
        // The stored reason is already GBK, so it bypasses Refuse, which would convert it from
        // UTF-8.
        SendPacket(BuildLoginAnswer(0, refused->second));
        return;
    }
    if (req.user.empty()) {
        Refuse("用户名不能为空");
        return;
    }
    auto& accounts = m_server.m_state.accounts;
    // A guest-like name that has an account of its own takes the password check like any other
    // user.
    if (AccountBook::IsGuestName(req.user) && !accounts.HasUser(req.user)) {
        if (!m_server.m_state.options.allowGuests) {
            Refuse("本服务不允许匿名登录");
            return;
        }
        m_guest = true;
    } else {
        switch (accounts.CheckLogin(req.user, req.rePass)) {
        case AccountBook::LoginCheck::Ok:
            break;
        case AccountBook::LoginCheck::UnknownUser:
            Refuse("用户名不存在");
            return;
        case AccountBook::LoginCheck::BadRePass:
            Refuse("登录验证已失效，请重新登录");
            return;
        case AccountBook::LoginCheck::BadPassword:
            Refuse("用户名或密码错误");
            return;
        }
    }

    // m_loggedIn stays false and no token is created, so later node requests on this link are
    // ignored.
    if (m_server.m_badTokenUsers.count(req.user)) {
        // For tests of the client's handling of an unusable answer: accepted, but with a
        // token one character short.
        SendPacket(BuildLoginAnswer(1, RandomHex(31)));
        return;
    }
    m_token = accounts.NewToken(req.user);
    m_loggedIn = true;
    SendPacket(BuildLoginAnswer(1, m_token));
    // Comes last: the new client has its answer queued before older sessions of the account are
    // cut off.
    m_server.OnLoggedIn(this);
}

void QuoteSession::HandleNodeRequest(std::string_view packet)
{
    NodeRequest req;
    if (!ReadNodeRequest(packet, req))
        return;
    // Resolved before subscribing, so an unknown or forbidden path is answered as invalid and
    // leaves no subscription.
    if (!m_server.ResolveNode(this, req.path)) {
        SendPacket(BuildNodeInvalid(req.path));
        return;
    }
    if (req.datatype == DT_SUBSCRIBE_NODE) {
        // At the limit a path already subscribed still passes, since it adds nothing to the set.
        if (m_subscriptions.size() >= kMaxSubscriptions && !m_subscriptions.count(req.path)) {
            DiagLogf("quote: %s has too many subscriptions; request ignored\n", Peer().c_str());
            return;
        }
        // Must come before the Send below. If that Send drops the session, Forget removes this
        // entry; added afterwards, it would remain in m_subscribers and point to a deleted
        // session.
        m_server.Subscribe(this, req.path);
    }
    // With no shared frame, FrameFor returns nothing and the client is told the node is invalid.
    auto frame = m_server.FrameFor(*this, req.path, m_server.m_nodes.Frame(req.path));
    if (frame)
        Send(*frame);
    else
        SendPacket(BuildNodeInvalid(req.path));
}

} // namespace qvdemo
