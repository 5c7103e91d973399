#pragma once

#include <cstdint>
#include <string>

// The link's face towards whoever drives the session: the login logic connects, logs in and
// asks for the subscriptions through it, and tests stand in their own.
class ILinkControl {
public:
    virtual ~ILinkControl() = default;
    virtual bool CreateSocket() = 0;
    virtual void Connect(const std::string& host, int32_t port) = 0;
    virtual void CloseSocket() = 0;
    virtual void LoginToServer(const std::string& user, const std::string& password) = 0;
    virtual void CheckHeartbeat() = 0;
    virtual void SubscribeIndexQuotes() = 0;
    virtual void RequestPopMsgs() = 0;
    virtual void RequestFullReports() = 0;
};
