/*
 * Runs the demo service as a child process, reads its ports from its standard output and sends it
 * commands over TCP. Start and Restart build an argument list and hand it to Launch, which stores
 * the reported ports; Domain, Control and a later Restart read them, so they need a successful
 * launch first. Stop and Kill both drop the process object, and an empty pointer then stands for
 * "not running".
 */
#include "demo_server_fixture.h"

#include <cstdio>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include "process_lines.h"

DemoServer::DemoServer(std::vector<std::string> extraArgs)
{
    // Port 0 lets the system pick free ports, so tests can run side by side; Launch learns the
    // real numbers. The last option turns a closed standard input into a request to exit, which
    // Stop relies on.
    m_args = {"--quote-port", "0", "--http-port", "0", "--control-port", "0", "--tick-ms", "100",
              "--start-tick", "20", "--exit-on-stdin-eof"};
    m_args.insert(m_args.end(), extraArgs.begin(), extraArgs.end());
}

DemoServer::~DemoServer()
{
    Stop();
}

std::string DemoServer::ExecutablePath()
{
    return std::string(QUORVEX_BINARY_DIR) + "/quorvex-demo-server";
}

std::string DemoServer::Domain() const
{
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + "/";
}

bool DemoServer::Running() const
{
    return m_process && m_process->state() == QProcess::Running;
}


bool DemoServer::Start(int timeoutMs)
{
    if (m_dir.path().empty()) {
        m_error = "no temporary folder";
        return false;
    }
    // Works on a copy, so that Restart, which begins from m_args again, does not pass
    // --write-settings.
    std::vector<std::string> args = m_args;
    args.insert(args.end(), {"--write-settings", m_dir.path()});
    return Launch(args, timeoutMs);
}

void DemoServer::Kill()
{
    if (!m_process)
        return;
    // kill() only sends the signal; the wait lets the child really end, and so release its
    // listening ports, before Restart asks for them.
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
}

bool DemoServer::Restart(std::vector<std::string> extraArgs, int timeoutMs)
{
    Kill();
    std::vector<std::string> args = m_args;
    const std::pair<const char*, uint16_t> ports[] = {
        {"--quote-port", m_quotePort}, {"--http-port", m_httpPort}, {"--control-port", m_controlPort}};
    for (const auto& [option, port] : ports) {
        // The value follows its option, so the "0" after "--quote-port" becomes, say, "40123"; the
        // bound i + 1 keeps that write inside the list. extraArgs come later and are not
        // rewritten.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option)
                args[i + 1] = std::to_string(port);
        }
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return Launch(args, timeoutMs);
}

qint64 DemoServer::Pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool DemoServer::Launch(const std::vector<std::string>& arguments, int timeoutMs)
{
    QStringList args;
    for (const auto& a : arguments)
        args << QString::fromStdString(a);

    m_process = std::make_unique<QProcess>();
    // Its diagnostics go straight to the test's standard error: nobody reads a captured
    // channel while a test blocks, and a full pipe would stall the service.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setProgram(QString::fromStdString(ExecutablePath()));
    m_process->setArguments(args);
    m_process->start();
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = "cannot start " + ExecutablePath() + ": " + m_process->errorString().toStdString();
        return false;
    }

    std::string out;
    // A line without all three ports is passed over, so other output may come first.
    const bool reported = WaitForLine(*m_process, timeoutMs, [this](const std::string& line) {
        unsigned q = 0, h = 0, c = 0;
        if (std::sscanf(line.c_str(), "QUOTE_PORT=%u HTTP_PORT=%u CONTROL_PORT=%u", &q, &h, &c) != 3)
            return false;
        m_quotePort = static_cast<uint16_t>(q);
        m_httpPort = static_cast<uint16_t>(h);
        m_controlPort = static_cast<uint16_t>(c);
        return true;
    }, &out);
    if (reported)
        return true;
    m_error = "the service did not report its ports (its messages are on standard error); output: " + out;
    Stop();
    return false;
}

int DemoServer::Stop(int timeoutMs)
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        // Each step gets up to timeoutMs before the harsher one follows, so with the default 10 s
        // a stuck child can take about 30 s.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->terminate();
            if (!m_process->waitForFinished(timeoutMs)) {
                m_process->kill();
                m_process->waitForFinished(timeoutMs);
            }
        }
    }
    // A child ended by a signal counts as a crash exit, so code stays -1.
    if (m_process->exitStatus() == QProcess::NormalExit)
        code = m_process->exitCode();
    m_process.reset();
    return code;
}

std::vector<std::string> DemoServer::Control(const std::string& command, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_controlPort);
    if (!socket.waitForConnected(timeoutMs))
        return {"ERR control interface not reachable: " + socket.errorString().toStdString()};
    std::string line = command + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    socket.waitForBytesWritten(timeoutMs);

    std::vector<std::string> lines;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (socket.canReadLine()) {
            std::string l = socket.readLine().toStdString();
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            lines.push_back(l);
            if (l.rfind("OK", 0) == 0 || l.rfind("ERR", 0) == 0)
                return lines;
        }
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    // Reached on a timeout or a lost connection: the lines read so far stay in front, and the last
    // one still starts with "ERR", as ControlOk expects.
    lines.push_back("ERR no answer to " + command);
    return lines;
}

bool DemoServer::ControlOk(const std::string& command)
{
    auto lines = Control(command);
    return !lines.empty() && lines.back().rfind("OK", 0) == 0;
}
