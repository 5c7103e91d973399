/*
 * Accepts loopback connections, keeps the register of live sessions and of who subscribes to which
 * node, and pushes node changes to them. Each connection becomes a QuoteSession, which reads its
 * own packets and calls back for node lookup, subscription and read receipts. Publish and
 * Republish take the shared frame from the NodeStore and hand it to the subscribers, filtered for
 * those who have read pop-up messages. Sending to or cutting off a session can remove it from the
 * register in the middle of a loop, so such loops walk a copy.
 */
#include "quote_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include "client_documents.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "quote_session.h"

namespace qvdemo {

namespace {

constexpr size_t kMaxSessions = 4096;
// Read messages kept per user, and users with any: a client that reports receipts without
// end must not grow the service without end. The receipt's first text is the message's
// date3 stamp, so the smallest kept is about the oldest and gives way first.
constexpr size_t kMaxReadPerUser = 1024;
constexpr size_t kMaxReadUsers = 4096;
// An array, not a pointer, so that sizeof less one gives the prefix length in ResolveNode.
const char kPopMsgRoot[] = "Root\\PopMsg\\";

// The only file names a user's own pop-up folder may hold; the match is exact, including case.
bool IsUserMessageFile(const std::string& file)
{
    return file == "System.msg" || file == "TrackMsg.msg" || file == "Gifts.msg" || file == "TrackMsgNoRead.msg";
}

} // namespace

QuoteServer::QuoteServer(ServiceState& state, NodeStore& nodes, QObject* parent)
    : QObject(parent), m_state(state), m_nodes(nodes)
{
    // Heartbeat answers are identical for all sessions, so the frame is encoded once here.
    std::string frame;
    FramePacket(BuildHeartbeat(), frame);
    m_heartbeatFrame = QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
    connect(&m_server, &QTcpServer::newConnection, this, &QuoteServer::OnNewConnection);
}

QuoteServer::~QuoteServer()
{
    // Sessions unregister themselves when they go; let them go while the maps still exist.
    auto sessions = m_sessions;
    // Each delete runs Forget, which erases from m_sessions, hence the copy.
    for (QuoteSession* s : sessions)
        delete s;
}

// Does nothing when already listening, even if another port is asked for. The error text is set
// only on failure.
bool QuoteServer::Listen(uint16_t port, std::string& error)
{
    if (m_server.isListening())
        return true;
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        error = "quote server: " + m_server.errorString().toStdString();
        return false;
    }
    // With port 0 the system picks one, so the real number is read back.
    m_port = m_server.serverPort();
    return true;
}

uint16_t QuoteServer::Port() const
{
    // Kept while the port is closed, to listen on it again.
    return m_port;
}

void QuoteServer::OnNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_sessions.size() >= kMaxSessions) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Turns off the delay TCP uses to gather small writes, so short pushes leave at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_sessions.insert(new QuoteSession(socket, *this));
    }
}

// Takes a session out of both registers. It is reached from CutOff, Drop, the disconnect signal
// and the destructor, often more than once for one session; only the first call finds it in
// m_sessions and does the work.
void QuoteServer::Forget(QuoteSession* session)
{
    if (m_sessions.erase(session) == 0)
        return;
    for (const auto& path : session->Subscriptions()) {
        auto it = m_subscribers.find(path);
        if (it == m_subscribers.end())
            continue;
        it->second.erase(session);
        if (it->second.empty())
            m_subscribers.erase(it);
    }
    session->Subscriptions().clear();
}

// The link is stored on both sides: Republish needs the sessions of a path, and Forget needs the
// paths of a session to undo it. Asking twice changes nothing, as both are sets.
void QuoteServer::Subscribe(QuoteSession* session, const std::string& path)
{
    m_subscribers[path].insert(session);
    session->Subscriptions().insert(path);
}

bool QuoteServer::ResolveNode(QuoteSession* session, const std::string& path)
{
    // Root\PopMsg\<user>\<file>: a user's own documents, never another user's, made empty
    // on first use.
    if (path.rfind(kPopMsgRoot, 0) == 0) {
        std::string rest = path.substr(sizeof kPopMsgRoot - 1);
        size_t slash = rest.find('\\');
        // Without a second separator, as in "Root\PopMsg\Action.msg", the path is a common
        // document and takes the ordinary lookup below.
        if (slash != std::string::npos) {
            std::string user = rest.substr(0, slash);
            // Refuses an empty user part, another user's name, a deeper path and a file name
            // outside the fixed list. For "u1\System.msg" the slash is at 2, leaving "u1" and
            // "System.msg".
            if (slash == 0 || user != session->User() || rest.find('\\', slash + 1) != std::string::npos ||
                !IsUserMessageFile(rest.substr(slash + 1)))
                return false;
            if (!m_nodes.Exists(path))
                m_nodes.Set(path, BuildPopMsgDocument({}));
            return true;
        }
    }
    if (m_nodes.Exists(path))
        return true;
    return m_nodeFactory && m_nodeFactory(path);
}

// Guests are exempt, as many of them may share a name. The caller must already have set the
// session's user and guest flag.
void QuoteServer::OnLoggedIn(QuoteSession* session)
{
    if (!m_state.options.singleSession || session->Guest())
        return;
    // One session per account: the older ones are cut off.
    auto sessions = m_sessions;
    for (QuoteSession* other : sessions) {
        if (other != session && other->LoggedIn() && other->User() == session->User())
            other->CutOff(Utf8ToGbk("您的账号已在其他地方登录"));
    }
}

void QuoteServer::Publish(const std::string& path, std::string body)
{
    m_nodes.Set(path, std::move(body));
    Republish(path);
}

// Does not mark the node itself: a lazy node is rebuilt only if MarkStale was called before,
// otherwise its cached frame goes out again. With no subscribers it returns before Frame, so the
// builder does not run.
void QuoteServer::Republish(const std::string& path)
{
    auto it = m_subscribers.find(path);
    if (it == m_subscribers.end() || it->second.empty())
        return;
    auto frame = m_nodes.Frame(path);
    if (!frame)
        return;
    // A subscriber may drop out while we send (a full backlog): iterate over a copy.
    auto subscribers = it->second;
    for (QuoteSession* s : subscribers) {
        // FrameFor returns a frame whenever it is given one, so the dereference holds. A session
        // dropped earlier in this loop is deleted only later, and its Send does nothing.
        s->Send(*FrameFor(*s, path, frame));
        ++m_pushFramesSent;
    }
}

// Falls back to the shared frame at each step that has nothing to filter or fails. A filtered
// frame belongs to one user, so it is encoded for this call and not stored in the node.
std::optional<QByteArray> QuoteServer::FrameFor(const QuoteSession& session, const std::string& path,
                                                const std::optional<QByteArray>& shared)
{
    if (!shared || path.rfind(kPopMsgRoot, 0) != 0)
        return shared;
    const auto read = m_state.readMessages.find(session.User());
    if (read == m_state.readMessages.end())
        return shared;
    const auto body = m_nodes.Body(path);
    if (!body)
        return shared;
    const auto kept = WithoutReadMessages(*body, [&read](const std::string& first, const std::string& second) {
        return read->second.count({first, second}) != 0;
    });
    std::string frame;
    if (!kept || !FramePacket(BuildNodeData(path, *kept), frame))
        return shared;
    return QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
}

// Once kMaxReadUsers users are known, a new user's receipts are not kept here, while known users
// can still add theirs.
void QuoteServer::NoteRead(const std::string& userGbk, const std::string& first, const std::string& second)
{
    auto it = m_state.readMessages.find(userGbk);
    if (it == m_state.readMessages.end()) {
        if (m_state.readMessages.size() >= kMaxReadUsers) {
            DiagLogf("quote: too many users with read messages; the receipt is only listed\n");
            return;
        }
        it = m_state.readMessages.emplace(userGbk, std::set<std::pair<std::string, std::string>>{}).first;
    }
    it->second.emplace(first, second);
    // The new pair goes in first and then the smallest leaves: 1024 kept plus one makes 1025, and
    // one is erased. That can be the new pair itself if it sorts lowest. A repeated receipt does
    // not raise the size.
    if (it->second.size() > kMaxReadPerUser)
        it->second.erase(it->second.begin());
}

int QuoteServer::Kick(const std::string& userGbk, const std::string& reasonGbk)
{
    int n = 0;
    auto sessions = m_sessions;
    for (QuoteSession* s : sessions) {
        if (s->LoggedIn() && s->User() == userGbk) {
            s->CutOff(reasonGbk);
            ++n;
        }
    }
    return n;
}

// Encodes the given body directly, past the store and the filter for read messages. The result is
// 0 both when nobody is logged in and when the body cannot be framed.
int QuoteServer::PushOnce(const std::string& path, const std::string& body)
{
    std::string frame;
    if (!FramePacket(BuildNodeData(path, body), frame))
        return 0;
    const QByteArray bytes(frame.data(), static_cast<qsizetype>(frame.size()));
    int n = 0;
    auto sessions = m_sessions;
    for (QuoteSession* s : sessions) {
        if (s->LoggedIn()) {
            s->Send(bytes);
            ++m_pushFramesSent;
            ++n;
        }
    }
    return n;
}

// The count is taken from the copy, since Drop empties the register, and includes links not yet
// logged in.
int QuoteServer::DropAll()
{
    auto sessions = m_sessions;
    for (QuoteSession* s : sessions)
        s->Drop();
    return static_cast<int>(sessions.size());
}

int QuoteServer::StopListening()
{
    // The port closes first, so a dropped client that reconnects at once is not accepted. m_port
    // keeps its value for the next Listen.
    m_server.close();
    return DropAll();
}

// Checked at the next login; sessions already logged in stay. A second call for the user replaces
// the reason.
void QuoteServer::RefuseLogin(const std::string& userGbk, const std::string& reasonGbk)
{
    m_refusedUsers[userGbk] = reasonGbk;
}

void QuoteServer::SetBadToken(const std::string& userGbk, bool on)
{
    if (on)
        m_badTokenUsers.insert(userGbk);
    else
        m_badTokenUsers.erase(userGbk);
}

// An empty name removes the entry, after which the guest's sign-off is answered with 0.
void QuoteServer::SetGuestAccount(const std::string& guestGbk, const std::string& nameGbk)
{
    if (nameGbk.empty())
        m_guestAccounts.erase(guestGbk);
    else
        m_guestAccounts[guestGbk] = nameGbk;
}

// A snapshot of registered sessions; those being cut off have already left the register and do not
// appear.
std::vector<SessionInfo> QuoteServer::Sessions() const
{
    std::vector<SessionInfo> out;
    for (QuoteSession* s : m_sessions) {
        SessionInfo i;
        i.user = s->User();
        i.loggedIn = s->LoggedIn();
        i.guest = s->Guest();
        i.peer = s->Peer();
        i.subscriptions = s->Subscriptions().size();
        out.push_back(std::move(i));
    }
    return out;
}

} // namespace qvdemo
