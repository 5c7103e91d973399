/*
 * Sends a saved dump to an FTP server. UploadDump builds the address with DumpUploadAddress, sizes
 * the file through its descriptor to get a deadline from DumpUploadDeadlineMs, and hands both to
 * UploadFile. A bad host or an unreadable descriptor ends it before any connection, with the
 * reason in the result's error.
 */
#include "diag/dump_upload.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>

#include <sys/stat.h>

#include "platform/downloader.h"
#include "platform/http_client.h"

namespace {

// Keeps characters such as '@' and '/' out of the host, where they would change the meaning of the
// address; colons are allowed only inside brackets, as in [::1].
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
    // In an FTP address a path is relative to the login folder; the encoded slash makes it
    // absolute. So /a/b becomes %2Fa/b after the port's slash.
    if (!remotePath.empty() && remotePath[0] == '/') {
        address += "%2F";
        pos = 1;
    }
    while (pos <= remotePath.size()) {
        size_t slash = remotePath.find('/', pos);
        if (slash == std::string::npos)
            slash = remotePath.size();
        // Encodes one part at a time, so that the slashes between the parts stay separators.
        address += PercentEncode(std::string_view(remotePath).substr(pos, slash - pos));
        if (slash < remotePath.size())
            address += "/";
        pos = slash + 1;
    }
    return address;
}

int DumpUploadDeadlineMs(int64_t bytes, int maxMs)
{
    constexpr int64_t kBaseMs = 60000;
    constexpr int64_t kSlowBytesPerSecond = 32 * 1024;
    // A minute plus the time at 32 KiB/s: 3276800 bytes add 100000 ms, giving 160000, which a
    // `maxMs` of 58000 cuts to 58000.
    const int64_t ms = kBaseMs + std::max<int64_t>(bytes, 0) * 1000 / kSlowBytesPerSecond;
    return static_cast<int>(maxMs > 0 ? std::min<int64_t>(ms, maxMs) : std::min<int64_t>(ms, INT32_MAX));
}

DumpUploadResult UploadDump(int dumpFd, const std::string& dumpName, const DumpUploadSettings& settings,
                            const std::string& remotePath, int maxMs)
{
    DumpUploadResult result;
    result.address = DumpUploadAddress(settings.host, settings.port, remotePath);
    if (result.address.empty()) {
        result.error = "bad dump server host name";
        return result;
    }
    struct stat st {};
    if (dumpFd < 0 || ::fstat(dumpFd, &st) != 0) {
        result.error = "cannot read " + dumpName;
        return result;
    }
    const int deadlineMs = DumpUploadDeadlineMs(st.st_size, maxMs);
    if (deadlineMs <= 0) {
        result.error = "no time left for the upload";
        return result;
    }
    UploadRequest request;
    request.localPath = dumpName;
    request.localFd = dumpFd;
    request.url = result.address;
    // The account goes apart from the address, so the address can be logged.
    request.userName = settings.user;
    request.password = settings.password;
    // Connecting may not outlast the whole upload.
    request.connectTimeoutMs = std::min(20000, deadlineMs);
    request.lowSpeedSeconds = 60;
    request.totalTimeoutMs = deadlineMs;
    request.ftpActive = true;              // as the dump server expects
    request.createMissingFolders = false;  // the server's folders are its own to make
    const auto start = std::chrono::steady_clock::now();
    result.ok = UploadFile(request, &result.error);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A failure that used up the deadline is reported as such, with the first error text kept in
    // brackets; the limit is rounded up, so 58500 ms reads 59 s.
    if (!result.ok && took.count() >= deadlineMs)
        result.error = "not done within the upload's deadline of " + std::to_string((deadlineMs + 999) / 1000) + " s ("
                       + result.error + ")";
    return result;
}
