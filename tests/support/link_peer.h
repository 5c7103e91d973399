#pragma once

// Helpers for tests of the quote-server link: a quote-server peer and a one-page HTTP server
// on loopback, both living on the test's own thread, a recorder of posted messages and a
// wait that keeps the test thread's event loop running.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "core/messages.h"
#include "link/my_socket.h"
#include "link/packet_codec.h"
#include "link/packets.h"

// Runs the event loop of this thread until `done` holds or `ms` pass; the final test result.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Keeps the event loop running for `ms`, for checks that something does NOT happen.
inline void Pump(int ms)
{
    WaitUntil([] { return false; }, ms);
}

// Records every posted message it receives (on the thread it lives on).
class MessageLog : public MessageReceiver {
public:
    struct Entry {
        uint32_t id;
        uintptr_t wParam;
        intptr_t lParam;
        QByteArray payload;
    };
    std::vector<Entry> entries;

    size_t Count(uint32_t id) const
    {
        size_t n = 0;
        for (const auto& e : entries)
            n += e.id == id;
        return n;
    }
    // The message with this id and wParam, or null.
    const Entry* Find(uint32_t id, uintptr_t wParam) const
    {
        for (const auto& e : entries) {
            if (e.id == id && e.wParam == wParam)
                return &e;
        }
        return nullptr;
    }

protected:
    void OnMessage(const PostedMessage& m) override
    {
        entries.push_back({m.id(), m.wParam(), m.lParam(), m.payload()});
    }
};

// The server side of one quote-server connection at a time.
class QuotePeer {
public:
    QuotePeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                delete m_conn;
                m_conn = s;
                m_in.Clear();
                ++accepted;
                // Small writes leave at once, so a test can split frames where it likes.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
                    if (s == m_conn)
                        ++disconnects;
                });
            }
        });
    }
    ~QuotePeer() { delete m_conn; }

    uint16_t Port() const { return m_server.serverPort(); }
    bool Connected() const { return m_conn != nullptr && m_conn->state() == QAbstractSocket::ConnectedState; }

    void Send(std::string_view packet)
    {
        std::string frame;
        FramePacket(packet, frame);
        SendRaw(frame);
    }
    void SendRaw(std::string_view bytes)
    {
        if (m_conn == nullptr)
            return;
        m_conn->write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_conn->flush();
    }
    // Orderly close (FIN).
    void Close()
    {
        if (m_conn != nullptr)
            m_conn->disconnectFromHost();
    }
    // Connection reset (RST): no lingering on close.
    void Reset()
    {
        if (m_conn == nullptr)
            return;
        linger l{1, 0};
        ::setsockopt(static_cast<int>(m_conn->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_conn->abort();
    }

    // Packets received from the client, unpacked, in order; "!" for a block that failed.
    std::vector<std::string> packets;
    int accepted = 0;
    int disconnects = 0;

    std::vector<int32_t> Datatypes() const
    {
        std::vector<int32_t> out;
        for (const auto& p : packets) {
            PacketHeader h;
            out.push_back(ReadPacketHeader(p, h) ? h.datatype : -1);
        }
        return out;
    }
    // Paths of the node requests received, as "datatype path".
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        for (const auto& p : packets) {
            NodeRequest r;
            if (ReadNodeRequest(p, r))
                out.push_back(std::to_string(r.datatype) + " " + r.path);
        }
        return out;
    }

private:
    void Read(QTcpSocket* s)
    {
        const QByteArray bytes = s->readAll();
        if (s != m_conn)
            return;
        m_in.Append(bytes.constData(), static_cast<size_t>(bytes.size()));
        std::string_view block;
        while (m_in.Next(block) == SplitStatus::Frame) {
            std::string packet;
            packets.push_back(UnpackBlock(block, packet) == UnpackStatus::Ok ? packet : "!");
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_conn = nullptr;
    FrameBuffer m_in;
};

// Answers every HTTP request with one fixed response; remembers the request lines.
class PageServer {
public:
    PageServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    m_pending[s] += s->readAll();
                    const QByteArray& req = m_pending[s];
                    if (!req.contains("\r\n\r\n"))
                        return;
                    requestLines.push_back(req.left(req.indexOf("\r\n")).toStdString());
                    s->write(response.data(), static_cast<qint64>(response.size()));
                    s->flush();
                    if (abortAfterWrite)
                        s->abort();
                    else
                        s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    uint16_t Port() const { return m_server.serverPort(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }

    // An HTTP/1.0 200 answer with this body.
    void SetPage(const std::string& body)
    {
        response = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::string response;
    bool abortAfterWrite = false;
    std::vector<std::string> requestLines;

private:
    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_pending;
};

// A login state the tests set by hand.
class FakeLoginState : public ILoginState {
public:
    std::atomic<bool> logined{false};
    std::atomic<bool> guest{false};
    std::atomic<int> refreshes{0};

    void SetUser(std::string user)
    {
        std::lock_guard lock(m_lock);
        m_user = std::move(user);
    }
    bool IsLogined() const override { return logined.load(); }
    bool IsGuest() const override { return guest.load(); }
    void ClearGuest() override { guest = false; }
    std::string User() const override
    {
        std::lock_guard lock(m_lock);
        return m_user;
    }
    void RefreshControls() override { ++refreshes; }

private:
    mutable std::mutex m_lock;
    std::string m_user;
};

// Collects the link's message boxes.
class CollectingUi : public ILinkUi {
public:
    void ShowMessage(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        m_messages.push_back(text);
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
};

// A CMySocket on its own thread with an event loop, as in the client.
class LinkOnThread {
public:
    explicit LinkOnThread(NodeConsumers consumers = {})
    {
        m_thread.start();
        link = new CMySocket(std::move(consumers));
        link->moveToThread(&m_thread);
        m_context.moveToThread(&m_thread);
    }
    ~LinkOnThread()
    {
        Run([this] { delete link; });
        m_thread.quit();
        m_thread.wait();
    }
    LinkOnThread(const LinkOnThread&) = delete;
    LinkOnThread& operator=(const LinkOnThread&) = delete;

    // Runs fn on the link thread and waits for it.
    void Run(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
    }
    // Runs fn on the link thread later (for calls that wait on this thread's servers).
    void Post(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(&m_context, std::move(fn), Qt::QueuedConnection);
    }
    // True when the link thread still answers within ms.
    bool Alive(int ms = 2000)
    {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Post([answered] { *answered = true; });
        return WaitUntil([&] { return answered->load(); }, ms);
    }

    CMySocket* link = nullptr;

private:
    QThread m_thread;
    QObject m_context;
};
