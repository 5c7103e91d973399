#include "diag/dump_upload.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include <curl/curl.h>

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

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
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
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(dumpPath.c_str(), "rb"), &std::fclose);
    if (!file) {
        result.error = "cannot read " + dumpPath;
        return result;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::rewind(file.get());

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "libcurl could not start";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, result.address.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
#endif
    // The account goes apart from the address, so the address can be logged.
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary (TYPE I)
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");      // active mode, on the address of the control link
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(c, CURLOPT_READDATA, file.get());
    if (size >= 0)
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(c);
    result.ok = rc == CURLE_OK;
    if (!result.ok)
        result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return result;
}
