/*
 * Runs the headless client against a demo server and lets a test follow its output. Start sends
 * both output streams to files in the object's own folder, so the child cannot stall on a full
 * pipe. Poll reads what was added to the stdout file and splits it into lines, and WaitFor and
 * LinesFrom address that growing list by index. Stop and WaitForExit keep the process object, so
 * the exit code can be asked for again.
 */
#include "headless_child.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <QProcessEnvironment>

// The server is held by reference and read in Start, so it has to outlive this object.
HeadlessChild::HeadlessChild(const DemoServer& server, std::vector<std::string> extraArgs, bool debug)
    : m_server(server), m_args(std::move(extraArgs)), m_debug(debug)
{
}

HeadlessChild::~HeadlessChild()
{
    if (Running()) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool HeadlessChild::Start(std::string* error)
{
    const std::string passwordFile = m_dir.File("password");
    WriteFile(passwordFile, Password());
    ::chmod(passwordFile.c_str(), 0600);

    QStringList args = {"--headless", "--user", User(), "--password-file", QString::fromStdString(passwordFile)};
    for (const auto& a : m_args)
        args << QString::fromStdString(a);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEX_PROGRAM_DIR", QString::fromStdString(m_server.ProgramDir()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_dir.File("config")));
    // The child inherits the test's environment, so the variable has to be removed explicitly, or
    // a debug setting of the test run would reach it.
    if (m_debug)
        env.insert("QUORVEX_DEBUG", "1");
    else
        env.remove("QUORVEX_DEBUG");

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setStandardOutputFile(QString::fromStdString(m_dir.File("stdout")));
    m_process->setStandardErrorFile(QString::fromStdString(m_dir.File("stderr")));
    m_process->setProgram(QString::fromStdString(std::string(QUORVEX_BINARY_DIR) + "/quorvex-headless-test"));
    m_process->setArguments(args);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        *error = "cannot start the headless client: " + m_process->errorString().toStdString();
        return false;
    }
    return true;
}

int HeadlessChild::Stop(int timeoutMs)
{
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
            return -1;
        }
    }
    return ExitCode();
}

int HeadlessChild::WaitForExit(int timeoutMs)
{
    if (!m_process || !m_process->waitForFinished(timeoutMs))
        return -1;
    return ExitCode();
}

// Needs m_process to be set; Stop and WaitForExit check that first. A child ended by a signal
// gives -1.
int HeadlessChild::ExitCode() const
{
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

bool HeadlessChild::Running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 HeadlessChild::Pid() const
{
    return m_process ? m_process->processId() : 0;
}

const std::vector<HeadlessChild::Line>& HeadlessChild::Poll()
{
    std::ifstream in(m_dir.File("stdout"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_readOffset));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_readOffset += chunk.size();
    // The last piece may lack its newline: of "a\nbc", "a" becomes a line and "bc" waits here for
    // the next call.
    m_partial += chunk;
    // This is when Poll saw the lines, not when the child wrote them; lines found in one call
    // share it.
    const auto now = std::chrono::steady_clock::now();
    size_t nl;
    while ((nl = m_partial.find('\n')) != std::string::npos) {
        m_lines.push_back({m_partial.substr(0, nl), now});
        m_partial.erase(0, nl + 1);
    }
    return m_lines;
}

std::optional<size_t> HeadlessChild::WaitFor(size_t from, const std::function<bool(const std::string&)>& match,
                                             int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto& lines = Poll();
        for (size_t i = from; i < lines.size(); ++i) {
            if (match(lines[i].text))
                return i;
        }
        // Lines already tested are not matched again, and a start beyond the current end is kept.
        from = std::max(from, lines.size());
        if (std::chrono::steady_clock::now() >= deadline || !Running())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Covers only lines Poll has already taken in; it does not read the file.
std::string HeadlessChild::LinesFrom(size_t from) const
{
    std::string text;
    for (size_t i = from; i < m_lines.size(); ++i)
        text += m_lines[i].text + '\n';
    return text;
}

std::string HeadlessChild::Errors() const
{
    return ReadFile(m_dir.File("stderr"));
}

HeadlessChild::ProcStats HeadlessChild::Stats() const
{
    ProcStats s;
    if (!Running())
        return s;
    const std::string proc = "/proc/" + std::to_string(Pid());
    std::error_code ec;
    s.fds = 0;
    // The error_code forms end the loop instead of throwing when the child exits meanwhile.
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++s.fds;
    std::ifstream status(proc + "/status");
    std::string key;
    // Goes word by word: "VmRSS: 2048 kB" stores 2048, and "kB" is then read as a key that matches
    // nothing.
    while (status >> key) {
        if (key == "VmRSS:")
            status >> s.rssKb;
        else if (key == "Threads:")
            status >> s.threads;
    }
    return s;
}
