/*
 * Builds the login pages' addresses from one host and tests or shortens addresses; the builder and
 * the display form share the same slash trimming.
 */
#include "ui/login/login_links.h"

#include <QUrl>

namespace {

std::string WithoutTrailingSlash(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

LoginLinkAddresses MakeLoginLinks(const std::string& webHost)
{
    const std::string host = WithoutTrailingSlash(webHost);
    return {host + "/register/login.aspx", host + "/register/Products_findpass.aspx", host + "/"};
}

std::string DisplayAddress(const std::string& address)
{
    std::string s = address;
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (s.size() >= prefix.size()
            && QString::fromStdString(s.substr(0, prefix.size())).compare(QString::fromLatin1(scheme), Qt::CaseInsensitive) == 0) {
            s.erase(0, prefix.size());
            break;
        }
    }
    return WithoutTrailingSlash(s);
}

bool IsWebAddress(const std::string& address)
{
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
