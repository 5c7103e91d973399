/*
 * Takes HTTP/1.0 and 1.1 requests off the front of a receive buffer and supplies the text helpers
 * that go with them. Parse validates the head, waits until the whole body is there and then hands
 * over a filled request, whose methods answer questions about headers, connection reuse and query
 * parameters. Header names are lower-cased during parsing, which lets the lookup compare exactly.
 * The path is decoded at once, but the query stays raw until Param has split it.
 */
#include "http_message.h"

#include <algorithm>
#include <charconv>

namespace qvdemo {

namespace {

// Folds ASCII letters only, whatever the locale, so bytes of multi-byte text above 127 pass
// unchanged.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks fail the test too, so a header name with a space before its colon is refused.
bool IsToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The whole text has to be digits: "12a", "-1", "+5" and values beyond 64 bits all fail.
bool ParseU64(std::string_view s, uint64_t& out)
{
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

// The first header of that name wins. A missing header and an empty one both give an empty string,
// and the name has to be passed in lower case.
std::string HttpRequest::Header(std::string_view lowerName) const
{
    for (auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

// HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1 keeps it unless the
// client asks to close.
bool HttpRequest::KeepAlive() const
{
    std::string conn = ToLower(Header("connection"));
    if (versionMinor == 0)
        return conn.find("keep-alive") != std::string::npos;
    return conn.find("close") == std::string::npos;
}

// The first match wins, ignoring ASCII case. For the query "A=1&b", "a" gives "1", "b" gives an
// empty string and "c" gives nullopt, so callers can tell an empty parameter from an absent one.
std::optional<std::string> HttpRequest::Param(std::string_view name) const
{
    std::string_view q = query;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        size_t eq = pair.find('=');
        // Splitting comes before decoding, so an encoded '&' or '=' remains part of its key or
        // value.
        std::string key = PercentDecode(pair.substr(0, eq), true);
        if (EqualNoCase(key, name))
            return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

const char* HttpReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    }
    return "Unknown";
}

std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two hex digits after the '%'; anything else is kept literally. "%41"
        // becomes "A" and "100%" stays as it is. Decoded output is not scanned again, so "%2541"
        // gives "%41".
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::string PercentEncode(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // The cast keeps bytes above 127 from becoming negative table indexes. Byte 0xD6 gives 13
        // and 6, hence "%D6".
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// Works in one pass, so the ampersands it writes are not escaped again. Both kinds of quote are
// replaced, which lets the result stand in an attribute value quoted either way.
std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Other units, lists of ranges and malformed text return r with its initial kind. Both ends of a
// satisfiable range are inclusive: with size 1000, "bytes=-200" gives 800 to 999 and "bytes=900-"
// gives 900 to 999, while "bytes=1000-" is unsatisfiable.
ByteRange ParseRange(std::string_view header, uint64_t size)
{
    ByteRange r;
    header = Trim(header);
    if (header.substr(0, 6) != "bytes=")
        return r;
    std::string_view rangeSet = Trim(header.substr(6));
    if (rangeSet.find(',') != std::string_view::npos)
        return r;
    size_t dash = rangeSet.find('-');
    if (dash == std::string_view::npos)
        return r;
    std::string_view a = Trim(rangeSet.substr(0, dash));
    std::string_view b = Trim(rangeSet.substr(dash + 1));
    uint64_t first = 0;
    uint64_t last = 0;
    if (a.empty()) {
        // Suffix form: the last b bytes.
        uint64_t n = 0;
        if (!ParseU64(b, n))
            return r;
        // Catching size 0 here also keeps size - 1 below from wrapping around.
        if (n == 0 || size == 0) {
            r.kind = ByteRange::Unsatisfiable;
            return r;
        }
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!ParseU64(a, first))
            return r;
        if (b.empty()) {
            // With size 0 the value of last does not matter, because the check on first below then
            // reports the range as unsatisfiable.
            last = size == 0 ? 0 : size - 1;
        } else if (!ParseU64(b, last) || last < first) {
            return r;
        }
        if (first >= size) {
            r.kind = ByteRange::Unsatisfiable;
            return r;
        }
        // An end beyond the content is clipped: "500-5000" of 1000 bytes ends at 999.
        last = std::min(last, size - 1);
    }
    r.kind = ByteRange::Satisfiable;
    r.first = first;
    r.last = last;
    return r;
}

// Meant to be called again with the same buffer as bytes arrive. Nothing is remembered between
// calls, so the head is parsed afresh each time. Only Ready fills the request and removes its
// bytes, leaving a following request in the buffer; errorStatus is set only with Bad.
HttpRequestParser::Status HttpRequestParser::Parse(std::string& buffer, HttpRequest& request, int& errorStatus)
{
    // Tolerate blank lines between requests, as RFC 9112 asks.
    size_t lead = 0;
    while (lead < buffer.size() && (buffer[lead] == '\r' || buffer[lead] == '\n'))
        ++lead;
    if (lead > 0)
        buffer.erase(0, lead);

    size_t headEnd = buffer.find("\r\n\r\n");
    size_t sepLen = 4;
    // Bare line feeds are accepted as well. Whichever blank line comes first ends the head, and
    // sepLen records how many bytes to skip before the body.
    if (size_t lf = buffer.find("\n\n"); lf != std::string::npos && (headEnd == std::string::npos || lf < headEnd)) {
        headEnd = lf;
        sepLen = 2;
    }
    if (headEnd == std::string::npos) {
        // Without this limit a head that never ends would let the buffer grow on and on. The
        // second check covers a head that is complete but too long.
        if (buffer.size() > kMaxHeadBytes) {
            errorStatus = 431;
            return Status::Bad;
        }
        return Status::NeedMore;
    }
    if (headEnd > kMaxHeadBytes) {
        errorStatus = 431;
        return Status::Bad;
    }

    // The line views point into the buffer, so it must not change until everything needed has been
    // copied into req.
    std::string_view head(buffer.data(), headEnd);
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    }
    if (lines.empty()) {
        errorStatus = 400;
        return Status::Bad;
    }

    HttpRequest req;
    // Request line: method SP target SP version. A target holding raw blanks (some clients
    // leave a blank unescaped in a query value) is taken as everything between the two.
    std::string_view rl = lines[0];
    size_t sp1 = rl.find(' ');
    // Searching from both ends keeps inner blanks in the target: "GET /a b HTTP/1.1" gives "/a b".
    // Equal positions mean a single blank, so one of the three parts is missing.
    size_t sp2 = rl.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
        errorStatus = 400;
        return Status::Bad;
    }
    std::string_view method = rl.substr(0, sp1);
    std::string_view target = Trim(rl.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = rl.substr(sp2 + 1);
    if (!IsToken(method) || target.empty()) {
        errorStatus = 400;
        return Status::Bad;
    }
    if (version.substr(0, 7) != "HTTP/1." || version.size() != 8 || (version[7] != '0' && version[7] != '1')) {
        // "HTTP/2.0" is a version that is not supported and gets 505; text that names no HTTP
        // version gets 400.
        errorStatus = version.substr(0, 5) == "HTTP/" ? 505 : 400;
        return Status::Bad;
    }
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            errorStatus = 400;
            return Status::Bad;
        }
    }
    req.method = std::string(method);
    req.versionMinor = version[7] - '0';
    req.target = std::string(target);

    std::string_view t = target;
    if (t.substr(0, 7) == "http://" || t.substr(0, 8) == "https://") {
        size_t slash = t.find('/', t.find("//") + 2);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    if (t.empty() || t.front() != '/') {
        errorStatus = 400;
        return Status::Bad;
    }
    size_t qm = t.find('?');
    // The '?' is looked for before decoding, so a "%3F" stays in the path as a plain question
    // mark.
    req.path = PercentDecode(t.substr(0, qm), false);
    if (qm != std::string_view::npos)
        req.query = std::string(t.substr(qm + 1));
    if (size_t hash = req.query.find('#'); hash != std::string::npos)
        req.query.erase(hash);

    // The request line does not count towards the header limit.
    if (lines.size() - 1 > kMaxHeaders) {
        errorStatus = 431;
        return Status::Bad;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        // The token test also refuses empty names and continuation lines that start with a blank.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
            errorStatus = 400;
            return Status::Bad;
        }
        req.headers.emplace_back(ToLower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }

    // Transfer codings are not decoded, so the end of such a body could not be found.
    if (!req.Header("transfer-encoding").empty()) {
        errorStatus = 501;
        return Status::Bad;
    }
    uint64_t contentLength = 0;
    bool haveLength = false;
    for (auto& [name, value] : req.headers) {
        if (name != "content-length")
            continue;
        uint64_t v = 0;
        // Repeated lengths are accepted only when they agree, since otherwise the start of the
        // next request would be ambiguous.
        if (!ParseU64(Trim(value), v) || (haveLength && v != contentLength)) {
            errorStatus = 400;
            return Status::Bad;
        }
        contentLength = v;
        haveLength = true;
    }
    // Tested before waiting for the body, so a request that is too large is refused without
    // buffering it.
    if (contentLength > kMaxBodyBytes) {
        errorStatus = 413;
        return Status::Bad;
    }
    size_t bodyStart = headEnd + sepLen;
    // The subtraction cannot wrap, because the separator was found inside the buffer. A 50-byte
    // head with a 4-byte separator puts the body at 54.
    if (buffer.size() - bodyStart < contentLength)
        return Status::NeedMore;
    req.body = buffer.substr(bodyStart, contentLength);
    // The erase invalidates the views into the buffer, so it comes after the last copy.
    buffer.erase(0, bodyStart + contentLength);
    request = std::move(req);
    return Status::Ready;
}

} // namespace qvdemo
