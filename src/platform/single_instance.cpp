/*
 * Keeps one copy per user running and lets later copies call it forward. Acquire tries the lock:
 * the winner listens on a socket, the loser writes a request to that socket and gets false. In the
 * first copy Qt's event loop brings the request to OnConnection, which runs the show handler if
 * the marker is set.
 */
#include "platform/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {

constexpr char kShowRequest[] = "show\n";

} // namespace

// The temp folder may be shared between users; the user id in both file names keeps them apart
// there.
SingleInstance::SingleInstance(std::string folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder))
{
    if (m_folder.empty()) {
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        m_folder = (runtime.isEmpty() ? QDir::tempPath() : runtime).toStdString();
    }
}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::LockPath() const
{
    return m_folder + "/" + kMarker + "-" + std::to_string(::getuid()) + ".lock";
}

std::string SingleInstance::ServerName() const
{
    // A full path, so that the socket lives beside the lock and other users' copies never meet.
    return m_folder + "/" + kMarker + "-" + std::to_string(::getuid()) + ".sock";
}

bool SingleInstance::Acquire()
{
    // Held as a member because destroying the QLockFile releases the lock.
    m_lock = std::make_unique<QLockFile>(QString::fromStdString(LockPath()));
    m_lock->setStaleLockTime(0); // a lock left by a dead copy is taken over (its pid is gone)
    if (!m_lock->tryLock(100)) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(ServerName()));
        // The waits are bounded and need no event loop. If the first copy does not answer, this
        // one still returns false.
        if (socket.waitForConnected(2000)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        m_lock.reset();
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A crashed copy leaves its socket file behind, which would make listen() fail. Holding the
    // lock means no running copy owns it.
    QLocalServer::removeServer(QString::fromStdString(ServerName()));
    // Failing to listen is not fatal: this is still the first copy, only later requests do not
    // reach it.
    if (m_server->listen(QString::fromStdString(ServerName())))
        connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
    return true;
}

void SingleInstance::OnConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray request = socket->readAll();
            if (request.startsWith("show") && m_marker && m_show)
                m_show();
            socket->disconnectFromServer();
        });
    }
}
