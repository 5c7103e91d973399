#pragma once

#include <string>

// The service pages the login dialog's link labels open (UTF-8 addresses).
struct LoginLinkAddresses {
    std::string registerPage; // label 1021 "免费注册>>"
    std::string findPassPage; // label 1018 "忘记密码？"
    std::string homePage;     // label 1061, which shows the address itself
};

// The three pages of the service's web host ("http://www.example.com", with or without a
// trailing "/").
LoginLinkAddresses MakeLoginLinks(const std::string& webHost);

// An address as label 1061 shows it: without the scheme and without a trailing "/".
std::string DisplayAddress(const std::string& address);

// Only web addresses are handed to the system browser.
bool IsWebAddress(const std::string& address);
