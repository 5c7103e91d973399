#include "diag/dump_upload.h"

#include <cctype>

#include "platform/downloader.h"
#include "platform/http_client.h"

namespace {

bool PlainHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (host.front() == '[' && host.back() == ']') {
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return host.size() > 2;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    return true;
}

} // namespace

std::string DumpRemotePath(const std::string& applicationName, const std::string& fileVersion,
                           const std::string& privateBuild)
{
    return "/Quorvex/DumpFile/" + applicationName + "[" + fileVersion + "(" + privateBuild + ")].dmp";
}

std::string DumpUploadAddress(const std::string& host, uint16_t port, const std::string& remotePath)
{
    if (!PlainHost(host) || port == 0)
        return {};
    std::string address = "ftp://" + host + ":" + std::to_string(port) + "/";
    size_t pos = 0;
    if (!remotePath.empty() && remotePath[0] == '/') {
        address += "%2F";
        pos = 1;
    }
    while (pos <= remotePath.size()) {
        size_t slash = remotePath.find('/', pos);
        if (slash == std::string::npos)
            slash = remotePath.size();
        address += PercentEncode(std::string_view(remotePath).substr(pos, slash - pos));
        if (slash < remotePath.size())
            address += "/";
        pos = slash + 1;
    }
    return address;
}

DumpUploadResult UploadDump(const std::string& dumpPath, const DumpUploadSettings& settings,
                            const std::string& remotePath)
{
    DumpUploadResult result;
    result.address = DumpUploadAddress(settings.host, settings.port, remotePath);
    if (result.address.empty()) {
        result.error = "bad dump server host name";
        return result;
    }
    UploadRequest request;
    request.localPath = dumpPath;
    request.url = result.address;
    // The account goes apart from the address, so the address can be logged.
    request.userName = settings.user;
    request.password = settings.password;
    request.connectTimeoutMs = 20000;
    request.lowSpeedSeconds = 60;
    request.ftpActive = true;              // as the dump server expects
    request.createMissingFolders = false;  // the server's folders are its own to make
    result.ok = UploadFile(request, &result.error);
    return result;
}
