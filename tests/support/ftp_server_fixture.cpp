/*
 * Runs a Python script as a child process that serves m_root, and builds URLs from the ports it
 * reports. Start turns the options into script arguments, then reads the child's output until the
 * FTP port appears; Url and HttpUrl need that to have happened. Stop, also called by the
 * destructor and by a Start that got no port, closes standard input first and kills the child if
 * that is not enough.
 */
#include "ftp_server_fixture.h"

#include <cstdio>

#include <QFileInfo>
#include <QProcess>

#include "process_lines.h"

FtpServer::FtpServer(std::string root) : FtpServer(std::move(root), Options{}) {}

FtpServer::FtpServer(std::string root, Options options) : m_root(std::move(root)), m_options(std::move(options)) {}

FtpServer::~FtpServer()
{
    Stop();
}

std::string FtpServer::Url(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::string FtpServer::HttpUrl(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + "/" + path;
}

bool FtpServer::Start(int timeoutMs)
{
    // Debian's interpreter, which sees Debian's python3-pyftpdlib, before any other on PATH.
    const QString python = QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                                   : QStringLiteral("python3");
    QStringList args{QStringLiteral(QUORVEX_SOURCE_DIR "/tests/support/ftp_server.py"), "--root",
                     QString::fromStdString(m_root)};
    if (!m_options.rest)
        args << "--no-rest";
    if (m_options.hostile)
        args << "--hostile";
    // A password without a user name is not passed on.
    if (!m_options.user.empty())
        args << "--user" << QString::fromStdString(m_options.user) << "--password"
             << QString::fromStdString(m_options.password);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python, args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = "cannot start the FTP server: " + m_process->errorString().toStdString();
        return false;
    }
    std::string out;
    const bool reported = WaitForLine(*m_process, timeoutMs, [this](const std::string& line) {
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "HTTP_PORT=%u", &port) == 1) {
            // Stored without ending the wait: the FTP port line does that, so HTTP_PORT has to be
            // printed before FTP_PORT to be seen.
            m_httpPort = static_cast<uint16_t>(port);
            return false;
        }
        if (std::sscanf(line.c_str(), "FTP_PORT=%u", &port) != 1)
            return false;
        m_port = static_cast<uint16_t>(port);
        return true;
    }, &out);
    if (reported)
        return true;
    m_error = "the FTP server did not report its port (is python3-pyftpdlib installed?); output: " + out;
    Stop();
    return false;
}

void FtpServer::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        // Up to 5 s to end by itself, then up to 5 s more after the kill.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // With the pointer empty, a second Stop, such as the destructor's, returns at once.
    m_process.reset();
}
