/*
 * Builds web addresses by joining strings; nothing here contacts a server. A domain is joined
 * directly to "Nuvaro/...", so it must bring its own trailing slash, whereas HostSetting strips
 * trailing slashes from hosts because their paths begin with one.
 */
#include "config/service_addresses.h"

#include <cstdlib>

#include "build_config.h"

namespace {

std::string HostSetting(const char* envName, const char* buildDefault)
{
    const char* env = std::getenv(envName);
    // A variable that is set but empty counts as unset and leaves the build default in force.
    std::string host = env != nullptr && *env != '\0' ? env : buildDefault;
    if (host.find("://") == std::string::npos)
        host = "http://" + host;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

} // namespace

std::string EscapePercent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

ServiceAddresses BuildDomainAddresses(std::string_view domain, std::string_view webMainUrl,
                                      bool withParam)
{
    const std::string d(domain);
    const std::string t = EscapePercent(domain);
    ServiceAddresses a;
    a.validate = t + "Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d";
    a.mainPage = d + std::string(webMainUrl);
    a.rePass = t + (withParam ? "Nuvaro/Track/RePass.aspx?pwd=%s&param=param"
                              : "Nuvaro/Track/RePass.aspx?pwd=%s");
    a.sessionOut = t + "Nuvaro/Track3/SessionOut.aspx?user=%s";
    // The whole main page address is escaped here because its path may also hold a '%'; the suffix
    // is added afterwards so its %s remains a conversion.
    a.openUrl = EscapePercent(a.mainPage) + "?openUrl=%s";
    a.logAnalysis = t + "Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=%s&ztype=1";
    a.about = d + "Nuvaro/about/index.html";
    a.message = d + "Nuvaro/Message/Message.aspx";
    return a;
}

std::string DataHost()
{
    return HostSetting("QUORVEX_DATA_HOST", QUORVEX_DATA_HOST);
}

std::string WebHost()
{
    return HostSetting("QUORVEX_WEB_HOST", QUORVEX_WEB_HOST);
}

std::string BuildStockDataAddress(std::string_view dataHost)
{
    return EscapePercent(dataHost) + "/web/stock/stock_data.aspx?Market=%d&SECCODE=%s";
}

std::string BuildHelpAddress(std::string_view webHost)
{
    return std::string(webHost) + "/Nuvaroweb/Help.html";
}
