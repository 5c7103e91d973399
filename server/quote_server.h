#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include "node_store.h"
#include "service_state.h"

namespace qvdemo {

class QuoteSession;

struct SessionInfo {
    std::string user; // GBK; empty before login
    bool loggedIn = false;
    bool guest = false;
    std::string peer;
    size_t subscriptions = 0;
};

// The quote server: accepts client links on loopback, logs users in, answers heartbeats and
// node requests, and pushes every change of a subscribed node to its subscribers. A node's
// frame is encoded once and the same bytes go to every subscriber.
class QuoteServer : public QObject {
    Q_OBJECT
public:
    // A client that falls this far behind on a push stream is cut off rather than buffered
    // without bound.
    static constexpr qint64 kMaxBacklogBytes = 32ll << 20;

    QuoteServer(ServiceState& state, NodeStore& nodes, QObject* parent = nullptr);
    ~QuoteServer() override;

    bool Listen(uint16_t port, std::string& error);
    uint16_t Port() const;

    // The node changed: its subscribers receive the new content now.
    void Publish(const std::string& path, std::string body);
    // A lazy node changed: subscribers (if any) receive it rebuilt.
    void Republish(const std::string& path);

    // Makes a node that does not exist yet on request (e.g. the report of one security);
    // true when the node now exists.
    void SetNodeFactory(std::function<bool(const std::string& path)> factory) { m_nodeFactory = std::move(factory); }

    // Control.
    int Kick(const std::string& userGbk, const std::string& reasonGbk);
    int DropAll();
    // Closes the listening port and every link, as a service that went down does to its
    // clients; Listen(Port()) takes links again on the same port.
    int StopListening();
    // Sends a node's data to every logged-in session once, whether it asked or not, without
    // changing the node tree; how many sessions got it.
    int PushOnce(const std::string& path, const std::string& body);
    void SetHeartbeatEcho(bool on) { m_echoHeartbeats = on; }
    void SetAnswerLogins(bool on) { m_answerLogins = on; }
    void RefuseLogin(const std::string& userGbk, const std::string& reasonGbk);
    void AllowLogin(const std::string& userGbk) { m_refusedUsers.erase(userGbk); }
    void SetBadToken(const std::string& userGbk, bool on);
    void SetGuestAccount(const std::string& guestGbk, const std::string& nameGbk);
    std::vector<SessionInfo> Sessions() const;
    uint64_t PushFramesSent() const { return m_pushFramesSent; }

private:
    friend class QuoteSession;

    void OnNewConnection();
    void Subscribe(QuoteSession* session, const std::string& path);
    void Forget(QuoteSession* session);
    // The node of a request as this session may see it: per-user pop-up documents are made
    // on first use for the session's own user only.
    bool ResolveNode(QuoteSession* session, const std::string& path);
    void OnLoggedIn(QuoteSession* session);
    // A node's frame as `session` receives it: a pop-up document without the messages its user
    // has read; the frame every session shares otherwise.
    std::optional<QByteArray> FrameFor(const QuoteSession& session, const std::string& path,
                                       const std::optional<QByteArray>& shared);
    // The user of a session sent the read receipt of a message.
    void NoteRead(const std::string& userGbk, const std::string& first, const std::string& second);

    ServiceState& m_state;
    NodeStore& m_nodes;
    QTcpServer m_server;
    uint16_t m_port = 0;
    std::set<QuoteSession*> m_sessions;
    std::map<std::string, std::set<QuoteSession*>> m_subscribers;
    bool m_echoHeartbeats = true;
    bool m_answerLogins = true;
    std::map<std::string, std::string> m_refusedUsers; // user -> reason
    std::set<std::string> m_badTokenUsers;
    std::map<std::string, std::string> m_guestAccounts; // guest -> account name for sign-off
    std::function<bool(const std::string& path)> m_nodeFactory;
    QByteArray m_heartbeatFrame;
    uint64_t m_pushFramesSent = 0;
};

} // namespace qvdemo
