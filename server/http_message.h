#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvdemo {

// One parsed HTTP/1.x request. Header names are kept in lower case.
struct HttpRequest {
    std::string method;
    std::string target;   // as sent
    std::string path;     // percent-decoded path of the target
    std::string query;    // raw query text after '?', not decoded
    int versionMinor = 1; // HTTP/1.x
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(std::string_view lowerName) const;
    bool KeepAlive() const;
    // A query parameter, percent-decoded ('+' is a blank, as form encoding has it); the first
    // one of that name (names compare without regard to case, as the web application did).
    std::optional<std::string> Param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers; // extra headers
    std::string body;
    // When set, the body is this file (streamed); Range requests apply to it.
    std::string filePath;
    // Static content: Range requests apply to `body` as well.
    bool rangeable = false;
    bool closeAfter = false;
    // Test modes for file bodies: sent without Content-Length (the body ends when the
    // connection closes, and Range is ignored); cut off by closing the connection after
    // cutAfter bytes; or left hanging, nothing more sent, after stallAfter bytes.
    bool noContentLength = false;
    int64_t cutAfter = -1;
    int64_t stallAfter = -1;
};

const char* HttpReason(int status);

// Percent-decoding; '+' becomes a blank when plusIsSpace. Malformed escapes stay as they are.
std::string PercentDecode(std::string_view text, bool plusIsSpace);
std::string PercentEncode(std::string_view bytes);

// Escapes text for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

// A parsed Range header against a resource of `size` bytes.
struct ByteRange {
    enum Kind { None, Satisfiable, Unsatisfiable } kind = None;
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
};
// Only single ranges are honoured; anything else (several ranges, bad syntax) is None, which
// means the whole resource is sent, as HTTP allows.
ByteRange ParseRange(std::string_view header, uint64_t size);

// Incremental request parser with hard limits, so a hostile peer can make it allocate no more
// than the limits.
class HttpRequestParser {
public:
    static constexpr size_t kMaxHeadBytes = 32 * 1024;
    static constexpr size_t kMaxHeaders = 100;
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;

    enum class Status { NeedMore, Ready, Bad };

    // Consumes bytes from the front of `buffer`. On Ready the request is in `request` and its
    // bytes are removed from the buffer; on Bad, `errorStatus` holds the answer's status
    // (400, 413, 431, 501, 505) and the connection must close.
    Status Parse(std::string& buffer, HttpRequest& request, int& errorStatus);
};

} // namespace qvdemo
