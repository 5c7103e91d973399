#pragma once

#include <optional>
#include <string>

#include "http_message.h"
#include "service_state.h"

namespace qvdemo {

// The service's web application: the RePass and validation steps of the login, the
// tracking pages shown in the client's main window, the stock, log-analysis, message, help,
// about and register pages, the login background picture, and the update list and files.
class WebApp {
public:
    explicit WebApp(ServiceState& state) : m_state(state) {}

    HttpResponse Handle(const HttpRequest& request);

private:
    HttpResponse RePass(const HttpRequest& request);
    HttpResponse Validate(const HttpRequest& request);
    HttpResponse MainPage(const HttpRequest& request);
    HttpResponse StockData(const HttpRequest& request);
    HttpResponse LogAnalysis(const HttpRequest& request);
    HttpResponse MessageList(const HttpRequest& request);
    HttpResponse MessageView(const HttpRequest& request);
    HttpResponse SessionOut(const HttpRequest& request);
    HttpResponse UpdateList(const HttpRequest& request);
    HttpResponse UpdateListSignature();
    std::optional<std::string> UpdateListDocument() const;
    HttpResponse UpdateFile(const std::string& name);
    HttpResponse Picture(const HttpRequest& request);
    HttpResponse About(const HttpRequest& request);

    ServiceState& m_state;
};

} // namespace qvdemo
