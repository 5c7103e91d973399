/*
 * Forwards the login logic's settings calls to one CSettings and keeps no values of its own.
 */
#pragma once

#include "config/settings.h"
#include "login/login_interfaces.h"

// The login logic's view of CSettings.
class SettingsAdapter : public ISessionSettings {
public:
    // Only a reference is kept, so the CSettings must outlive the adapter.
    explicit SettingsAdapter(CSettings& settings) : m_settings(settings) {}

    bool Load() override { return m_settings.Load(); }
    bool SelectServer() override { return m_settings.SelectServer(); }
    bool NextServer(bool skipTried) override { return m_settings.NextServer(skipTried); }
    void NextDomain() override { m_settings.NextDomain(); }
    std::string ServerAddress() const override { return m_settings.ServerAddress(); }
    int32_t ServerPort() const override { return m_settings.ServerPort(); }
    // The flags are numbers in CSettings: anything but 0 reads as true, while SetFlags writes
    // exactly 1 or 0.
    bool UseProxy() const override { return m_settings.UseProxy() != 0; }
    bool WangTongUser() const override { return m_settings.WangTongUser() != 0; }
    void SetFlags(bool wangTong, bool useProxy) override
    {
        m_settings.SetWangTongUser(wangTong ? 1 : 0);
        m_settings.SetUseProxy(useProxy ? 1 : 0);
    }

private:
    CSettings& m_settings;
};
