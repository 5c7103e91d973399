/*
 * Performs one blocking GET held in memory, and percent-encodes byte strings. HttpGet turns the
 * request into transfer options, CurlTransfer feeds the body through a MemorySink straight into
 * the response's string, and the transfer's result is then sorted into Ok or one of three
 * failures.
 */
#include "platform/http_client.h"

#include <string_view>

#include "platform/curl_transfer.h"

namespace {

// The body in memory: every status is kept, the caller judges it.
class MemorySink final : public TransferSink {
public:
    // The string is borrowed: it must outlive the sink, as `response` does in HttpGet by being
    // declared first.
    explicit MemorySink(std::string* body) : m_body(body) {}
    bool Begin(const TransferHead&) override { return true; }
    bool Write(const char* data, size_t size) override
    {
        m_body->append(data, size);
        return true;
    }

private:
    std::string* m_body;
};

} // namespace

HttpResponse HttpGet(const HttpRequest& request)
{
    HttpResponse response;
    TransferOptions options;
    options.url = request.url;
    options.protocols = "http,https";
    options.maxRedirects = request.maxRedirects;
    options.connectTimeoutMs = request.connectTimeoutMs;
    options.totalTimeoutMs = request.totalTimeoutMs;
    options.bufferBytes = 16 * 1024;
    // A cap of 2^62 or more is not passed on, so the option keeps its default; any smaller one
    // fits int64_t.
    if (request.maxBodyBytes < (size_t(1) << 62))
        options.maxBodyBytes = static_cast<int64_t>(request.maxBodyBytes);

    MemorySink sink(&response.body);
    CurlTransfer transfer;
    const TransferResult r = transfer.Get(options, &sink);
    response.status = r.status;
    if (r.Ok()) {
        response.result = HttpResponse::Result::Ok;
        return response;
    }
    // A failed transfer hands out no partial body, but a status that did arrive is kept.
    response.body.clear();
    response.error = r.error;
    // TooLarge is tested first because a status may have arrived then too. After that the status
    // decides: 0 means OpenFailed, while a 200 whose body broke off means ReadFailed.
    if (r.code == TransferResult::Code::TooLarge)
        response.result = HttpResponse::Result::TooLarge;
    else if (response.status == 0)
        response.result = HttpResponse::Result::OpenFailed;
    else
        response.result = HttpResponse::Result::ReadFailed;
    return response;
}

std::string PercentEncode(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up index kHex correctly: 0xE4 gives 14 and 4, hence
        // "%E4".
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}
