#pragma once

#include <string>
#include <string_view>

// The addresses of the service's web pages, built from the chosen web domain. Most are
// printf-style templates (see each member); a '%' that comes from the domain, the main page
// path or a host is doubled in them, so that expanding a template with snprintf gives the
// address back as configured and a '%' in a pushed settings file can never act as a
// conversion. Plain addresses (no template) keep the text as it is.
struct ServiceAddresses {
    std::string validate;    // template: %s user name, %s session token, %d build number
    std::string mainPage;    // plain: domain + WebMainUrl
    std::string rePass;      // template: %s password
    std::string sessionOut;  // template: %s user name
    std::string openUrl;     // template: %s page to open
    std::string logAnalysis; // template: %s stock code
    std::string about;       // plain
    std::string message;     // plain
};

// The addresses that hang off a domain. `withParam` adds "&param=param" to the RePass
// template (the first choice of a domain does, a later change of domain does not).
ServiceAddresses BuildDomainAddresses(std::string_view domain, std::string_view webMainUrl,
                                      bool withParam);

// The host of the stock data pages and the host of the help pages are fixed settings of the
// program, not part of Settings.xml. The build gives them (CMake cache variables
// QUORVEX_DATA_HOST and QUORVEX_WEB_HOST); the environment variables of the same names, when
// set and not empty, replace them at run time (the demo service and tests point them at
// loopback). A value without "://" is taken as a plain-HTTP host; a trailing "/" is dropped.
std::string DataHost();
std::string WebHost();

// Template: %d market number, %s stock code.
std::string BuildStockDataAddress(std::string_view dataHost);
// Plain address.
std::string BuildHelpAddress(std::string_view webHost);

// Doubles every '%' so the text survives printf-style expansion unchanged.
std::string EscapePercent(std::string_view text);
