#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The file downloader: one remote file into one local path over HTTP, HTTPS or FTP, resuming a
// partial local file when asked, or a copy of a local "file://" address. Built on the one
// libcurl wrapper (curl_transfer.h); reports on the diagnostic log only.
//
// The target is opened without truncation, so a partial file of an earlier run is kept. A
// "file://" address copies only a regular file (never a FIFO, device or folder, and never
// waiting to open one). A
// resumed HTTP download asks for the rest with a Range request; a server that ignores it
// restarts the file, and a local file of 4 GiB or more always restarts. An FTP download asks
// SIZE first (a file the server says it does not have fails the download); resuming then sends
// REST with the local length, and a reply other than 350 restarts the file. A
// restart truncates the target only once the server has answered with a body to put there:
// an error status (outside 2xx) fails the download and leaves the target as it was, and only
// a 206 answer is ever appended to a partial file.
struct DownloadRequest {
    std::string url;
    std::string target;
    bool resume = false;
    // The owner's stop request, polled between blocks, while hashing a kept part and at least
    // every 50 ms while waiting for the network.
    std::function<bool()> stopRequested;
    // The most the target may hold; 0: no cap. A remote file announced larger (Content-Length,
    // Content-Range, FTP SIZE, a local file's size) ends the download as TooLarge before a byte
    // is written, and a body that runs past it is cut there, also as TooLarge.
    int64_t maxBytes = 0;
    int32_t connectTimeoutMs = 15000;
    int32_t lowSpeedSeconds = 30;     // no byte for this long ends the transfer as an error
    int64_t totalTimeoutMs = 0;       // the whole transfer (each request of it); 0: no limit
    // Digests of the whole target, computed on the way (beside the transfer).
    bool md5 = false;
    bool sha256 = false;
};

enum class DownloadOutcome {
    Failed,   // nothing usable: bad address, refused, error status, network or file error
    Done,     // the body was transferred to its end
    Kept,     // resuming found the target already as long as the remote file: nothing sent
    CutShort, // the connection ended before the end of the body; the partial target stays
    Stopped,  // the owner's stop ended the transfer; the partial target stays
    TooLarge, // the remote file is, or its body ran, past maxBytes; the target holds at most that
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::Failed;
    // Of the whole target as it is on disk afterwards, when asked for and the outcome is not
    // Failed: lower-case hex.
    std::string md5;
    std::string sha256;

    bool Ok() const { return outcome != DownloadOutcome::Failed && outcome != DownloadOutcome::TooLarge; }
};

DownloadResult Download(const DownloadRequest& request);

// The downloader as the update thread calls it: true unless the download failed. A transfer
// cut short by the network or ended by the owner's stop still returns true; the digest check
// that follows catches the short file.
bool DownloadFile(const std::string& fileUrl, const std::string& targetFile,
                  const std::function<bool()>& stopRequested, bool resume);

// An address as it may appear in a log line: a password in it is replaced by "***".
std::string RedactUrl(const std::string& url);

// Uploads a local file to an FTP (or HTTP PUT) address through the same wrapper, in binary
// mode; missing remote folders are created unless told otherwise and an existing remote file
// is replaced. True when the server took the whole file; otherwise `error` (when given) says why.
struct UploadRequest {
    std::string localPath;
    int localFd = -1;        // >= 0: upload this open file (from its start) instead of the path
    std::string url;         // the remote path percent-encoded, as in any address
    std::string userName;    // empty: anonymous FTP (or the address's own credentials)
    std::string password;
    std::function<bool()> stopRequested;
    int32_t connectTimeoutMs = 15000;
    int32_t lowSpeedSeconds = 30;
    int32_t totalTimeoutMs = 0;      // the whole upload; 0: no limit
    bool ftpActive = false;          // active mode, for servers that expect it
    bool createMissingFolders = true;
};
bool UploadFile(const UploadRequest& request, std::string* error = nullptr);
