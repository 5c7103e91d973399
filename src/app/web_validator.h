#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <QObject>

class CLoginDlgV2;
class CMySocket;

// The web validation of a login, over plain HTTP: the validation page is fetched with the
// user name, the session token and the build number; a page that begins with "Succeed"
// marks the login validated, asks the quote server for the pop-up nodes (once per login) and
// the index and code-table nodes; anything else tells the login logic that the validation
// failed. The headless client uses it in place of the tracking page. Lives on the GUI thread;
// the page is fetched on a worker.
class WebValidator : public QObject {
    Q_OBJECT
public:
    WebValidator(CLoginDlgV2& logic, CMySocket& link, QObject* parent = nullptr);
    ~WebValidator() override;

    // Starts a validation when the login logic is logged in.
    void Validate();

    // The validation address for a user (trimmed, GBK), token and build number.
    static std::string ValidationUrl(const std::string& addressTemplate, const std::string& user,
                                     const std::string& token, int32_t buildNumber);
    // "Succeed" at the very start of the page.
    static bool IsSuccess(const std::string& page);

signals:
    void validated(bool ok);

private:
    void OnResult(bool ok);

    CLoginDlgV2& m_logic;
    CMySocket& m_link;
    std::thread m_worker;
};
