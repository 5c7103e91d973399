/*
 * Confirms a login through the service's web page. Validate builds the address and starts a worker
 * thread for the blocking request; the result is queued back to this object's thread, where
 * OnResult either reports the failure to the login logic or marks the login as validated and
 * subscribes to messages and index quotes.
 */
#include "app/web_validator.h"

#include <cstdio>

#include "config/settings.h"
#include "core/messages.h"
#include "link/my_socket.h"
#include "login/login_logic.h"
#include "platform/http_client.h"
#include "platform/url_encode.h"

WebValidator::WebValidator(CLoginDlgV2& logic, CMySocket& link, QObject* parent)
    : QObject(parent), m_logic(logic), m_link(link)
{
}

WebValidator::~WebValidator()
{
    // The worker uses this object, so destruction waits until its request has ended.
    if (m_worker.joinable())
        m_worker.join();
}

std::string WebValidator::ValidationUrl(const std::string& addressTemplate, const std::string& user,
                                        const std::string& token, int32_t buildNumber)
{
    const std::string encoded = UrlEncodeParam(user);
    // The 16 spare bytes hold the number, at most 11 characters, and the closing NUL. With
    // "u=%s&t=%s&b=%d", "a", "x" and 7 the buffer is 32 bytes and is cut to the 11 written.
    std::string url(addressTemplate.size() + encoded.size() + token.size() + 16, '\0');
    int n = std::snprintf(url.data(), url.size(), addressTemplate.c_str(), encoded.c_str(),
                          token.c_str(), static_cast<int>(buildNumber));
    url.resize(n > 0 ? std::min(static_cast<size_t>(n), url.size() - 1) : 0);
    return url;
}

bool WebValidator::IsSuccess(const std::string& page)
{
    return page.rfind("Succeed", 0) == 0;
}

void WebValidator::Validate()
{
    if (!m_logic.IsLogined())
        return;
    const CSettings::AddressSnapshot s = CSettings::GetInstance().Snapshot();
    const std::string url = ValidationUrl(s.web.validate, m_logic.TrimmedUser(), s.sessionToken,
                                          s.buildNumber);
    // Assigning to a thread that is still joinable would end the program, so a second call blocks
    // here until the earlier request is done.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this, url] {
        HttpRequest request;
        // A browser sends the blanks of an address as %20.
        request.url = EscapeBlanks(url);
        HttpResponse response = HttpGet(request);
        const bool ok = response.Ok() && response.StatusOk() && IsSuccess(response.body);
        QMetaObject::invokeMethod(this, [this, ok] { OnResult(ok); }, Qt::QueuedConnection);
    });
}

void WebValidator::OnResult(bool ok)
{
    if (!ok) {
        PostMessage(&m_logic, WMU_WEB_VALIDATE_FAILED, 1);
        emit validated(false);
        return;
    }
    m_logic.SetWebValidated(true);
    // The flag keeps a repeated validation from requesting the messages twice.
    if (!m_logic.IsPopMsgSubscribed()) {
        m_link.RequestPopMsgs();
        m_logic.SetPopMsgSubscribed(true);
    }
    m_link.SubscribeIndexQuotes();
    emit validated(true);
}
