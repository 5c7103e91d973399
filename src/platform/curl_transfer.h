#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The one door to the network for HTTP, HTTPS and FTP: libcurl's easy interface behind a small
// wrapper. Every page, list, file and upload of the program goes through CurlTransfer: the
// memory GET of http_client.h, the file downloader of downloader.h, and FTP uploads.
//
// Transfers block; call them from a worker thread, never from the GUI thread. Proxies come
// from the environment (http_proxy, https_proxy, ftp_proxy, no_proxy), as libcurl reads them.
// Addresses are never logged here: they may carry a password.

// What the remote side said before the body, handed to the sink once per transfer.
struct TransferHead {
    long status = 0;            // HTTP status of the final response; FTP: 0
    int64_t contentLength = -1; // -1: not announced
    int64_t rangeFirst = -1;    // a 206 answer's first byte (Content-Range), else -1
    int64_t rangeTotal = -1;    // the resource's size from Content-Range (206, 416), else -1
};

// Receives a transfer's body.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Called once, before the first body byte (or after the transfer when the body was empty).
    // False: the body is not wanted and the transfer ends as Declined.
    virtual bool Begin(const TransferHead& head) = 0;
    // False ends the transfer as Failed (a write error, or a cap the sink enforces).
    virtual bool Write(const char* data, size_t size) = 0;
};

struct TransferOptions {
    std::string url;
    // Credentials apart from the address (a password in it would need percent-encoding);
    // empty: those of the address, or anonymous FTP.
    std::string userName;
    std::string password;
    // Schemes allowed for the address and any redirect ("http,https", "ftp", ...).
    std::string protocols = "http,https";
    int32_t connectTimeoutMs = 15000;
    int32_t totalTimeoutMs = 0;      // the whole exchange; 0: no limit
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds ends as TimedOut,
    // so a server that stops sending cannot hold the thread for ever. 0 seconds: no check.
    int32_t lowSpeedBytes = 1;
    int32_t lowSpeedSeconds = 30;
    int32_t maxRedirects = 5;        // HTTP only
    int64_t maxBodyBytes = 0;        // 0: no cap; a bigger body ends as TooLarge
    int64_t resumeFrom = 0;          // > 0: HTTP "Range: bytes=N-", FTP (protocols "ftp") "REST N"
    bool sizeOnly = false;           // FTP: log in and ask SIZE, no data transfer
    bool ftpActive = false;          // FTP: active mode (PORT on the control link's address)
    bool createMissingFolders = true; // FTP upload: make the remote path's missing folders
    size_t bufferBytes = 64 * 1024;  // libcurl's receive buffer
    // Polled between blocks and at least every 50 ms while waiting: true ends the transfer as
    // Stopped.
    std::function<bool()> stopRequested;
    // FTP: the server's replies to TYPE, PASV, SIZE, REST, RETR and STOR, one line each.
    std::function<void(std::string_view)> ftpReply;
};

struct TransferResult {
    enum class Code {
        Ok,
        Stopped,       // the owner's stop request ended it
        Declined,      // the sink refused the body
        TooLarge,      // the body passed maxBodyBytes
        CutShort,      // the body began but the connection ended before its end
        ConnectFailed, // name not found, connection refused, FTP login refused
        NotFound,      // FTP: no such file (SIZE or RETR refused); file: missing
        RestRefused,   // FTP: REST not answered with 350
        TimedOut,      // connect, whole-transfer or low-speed limit
        Failed,        // anything else (bad address, refused scheme, write error...)
    };
    Code code = Code::Failed;
    long status = 0;          // HTTP status of the last response, 0 when none
    int64_t bodyBytes = 0;    // body bytes handed to the sink
    int64_t remoteSize = -1;  // FTP SIZE / HTTP Content-Length, -1 unknown
    std::string error;        // libcurl's description, empty on success

    bool Ok() const { return code == Code::Ok; }
};

// One libcurl handle. Consecutive transfers through the same object reuse its connection
// (an FTP size query and the retrieval that follows share one login).
class CurlTransfer {
public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Downloads into the sink (sink may be null with sizeOnly).
    TransferResult Get(const TransferOptions& options, TransferSink* sink);

    // Uploads a local file (FTP STOR, or HTTP PUT), creating missing remote folders on FTP.
    TransferResult PutFile(const TransferOptions& options, const std::string& localPath);
    // The same from an open regular file, read from its start; `fd` stays open. `name` names
    // it in errors.
    TransferResult PutFile(const TransferOptions& options, int fd, const std::string& name);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
