#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QObject>
#include <QTcpServer>

namespace qvdemo {

class DemoService;

// The control interface for tests and the demo: a line protocol on a loopback port. Each
// command is one UTF-8 line; the answer is zero or more data lines followed by one line that
// starts with "OK" or "ERR". "help" lists the commands.
class ControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxLine = 256 * 1024;

    explicit ControlServer(DemoService& service, QObject* parent = nullptr);

    bool Listen(uint16_t port, std::string& error);
    uint16_t Port() const;

    // Runs one command line; the answer lines without line ends.
    std::vector<std::string> Execute(const std::string& line);

private:
    void OnNewConnection();

    DemoService& m_service;
    QTcpServer m_server;
};

} // namespace qvdemo
