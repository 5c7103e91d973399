#pragma once

#include <memory>
#include <set>
#include <string>

#include <QObject>
#include <QTimer>

#include "control.h"
#include "http_server.h"
#include "node_store.h"
#include "quote_server.h"
#include "service_state.h"
#include "web_app.h"

namespace qvdemo {

// The whole development service on one event loop: the simulated market and its timer, the
// node tree, the quote server, the web application and the control interface.
class DemoService : public QObject {
    Q_OBJECT
public:
    explicit DemoService(ServerOptions options, QObject* parent = nullptr);
    ~DemoService() override;

    // Builds the market, opens the three ports and writes the client folder when asked.
    bool Start(std::string& error);

    uint16_t QuotePort() const { return m_quote->Port(); }
    uint16_t HttpPort() const { return m_http->Port(); }
    uint16_t ControlPort() const { return m_control->Port(); }

    ServiceState& State() { return m_state; }
    QuoteServer& Quote() { return *m_quote; }

    // One market tick and its pushes.
    void Tick();
    void SetMarketRunning(bool on);

    // Pop-up documents: `path` is a full node path under Root\PopMsg\.
    void PublishPopMsg(const std::string& path, const std::string& documentGbk);
    // The pushed settings document follows the picture version.
    void SetPictureVersion(const std::string& version);

private:
    bool MakeSecurityNode(const std::string& path);
    void PublishIfChanged(const std::string& path, std::string body);

    ServiceState m_state;
    NodeStore m_nodes;
    std::unique_ptr<QuoteServer> m_quote;
    std::unique_ptr<WebApp> m_web;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<ControlServer> m_control;
    QTimer m_tickTimer;
    std::set<std::string> m_securityNodes; // Root\<M>\HQ\<code>.RPT made on request
};

} // namespace qvdemo
