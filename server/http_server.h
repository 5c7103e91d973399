#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "http_message.h"

namespace qvdemo {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// One client connection: parses requests in order (pipelined ones wait their turn), writes
// each answer, streams file bodies without holding them in memory, and closes on a bad
// request or after an idle period. Any bytes a peer sends cost only this connection.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, const HttpHandler& handler, bool rangeEnabled, int idleMs,
                   QObject* parent);

private:
    void OnReadyRead();
    void OnBytesWritten();
    void ProcessBuffer();
    void Respond(const HttpRequest& request, HttpResponse response);
    void SendError(int status);
    void PumpFile();
    void FinishResponse();
    void Touch();

    QTcpSocket* m_socket;
    const HttpHandler& m_handler;
    bool m_rangeEnabled;
    int m_idleMs;
    std::string m_buffer;
    HttpRequestParser m_parser;
    QTimer m_idle;
    std::unique_ptr<QFile> m_file;
    uint64_t m_fileRemaining = 0;
    enum class BodyEnd { Whole, Cut, Stall } m_bodyEnd = BodyEnd::Whole;
    bool m_busy = false;       // a streamed body is being written
    bool m_closeAfter = false;
    bool m_closing = false;
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 512;

    HttpServer(HttpHandler handler, bool rangeEnabled, QObject* parent = nullptr);

    bool Listen(uint16_t port, std::string& error);
    uint16_t Port() const;
    void SetIdleTimeout(int ms) { m_idleMs = ms; }
    int ConnectionCount() const { return m_connections; }

private:
    void OnNewConnection();

    QTcpServer m_server;
    HttpHandler m_handler;
    bool m_rangeEnabled;
    int m_idleMs = 30000;
    int m_connections = 0;
};

} // namespace qvdemo
