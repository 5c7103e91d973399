#pragma once

#include <set>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

#include "link/packet_codec.h"

namespace qvdemo {

class QuoteServer;

// One client link: splits the stream into packets and acts on each. A client's packets are
// small; a frame or packet claiming more than kMaxClientPacket, or a backlog of unread
// bytes beyond it, ends this link and nothing else.
class QuoteSession : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxClientPacket = 64 * 1024;
    static constexpr size_t kMaxSubscriptions = 1024;
    static constexpr int kLoginDeadlineMs = 120000;

    QuoteSession(QTcpSocket* socket, QuoteServer& server);
    ~QuoteSession() override;

    void Send(const QByteArray& frame);
    void SendPacket(const std::string& packet);
    // Sends the cut-off packet with the reason, then closes once it is written.
    void CutOff(const std::string& reasonGbk);
    void Drop();

    const std::string& User() const { return m_user; }
    bool LoggedIn() const { return m_loggedIn; }
    bool Guest() const { return m_guest; }
    std::string Peer() const;
    std::set<std::string>& Subscriptions() { return m_subscriptions; }

private:
    void OnReadyRead();
    void HandlePacket(std::string_view packet);
    void HandleLogin(std::string_view packet);
    void HandleNodeRequest(std::string_view packet);
    void Refuse(const std::string& reasonUtf8);

    QTcpSocket* m_socket;
    QuoteServer& m_server;
    FrameBuffer m_in;
    std::string m_user;
    std::string m_token;
    bool m_loggedIn = false;
    bool m_guest = false;
    bool m_closing = false;
    std::set<std::string> m_subscriptions;
};

} // namespace qvdemo
