#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The one door to HTTP: a blocking GET over libcurl with time-outs, a cap on the body and the
// proxies of the environment (http_proxy, https_proxy, no_proxy). Only http and https are
// fetched, also across redirects. Call it from a worker thread, never from the GUI thread.
// The address is never logged: it may carry a secret.

struct HttpRequest {
    std::string url;
    int32_t connectTimeoutMs = 10000;
    int32_t totalTimeoutMs = 15000; // the whole exchange, body included
    size_t maxBodyBytes = 4u << 20;
    int32_t maxRedirects = 5;
};

struct HttpResponse {
    enum class Result {
        Ok,          // a response arrived and its whole body was read
        OpenFailed,  // no response at all: bad address, name not found, refused, timed out
        ReadFailed,  // a response began but the body could not be read to its end
        TooLarge,    // the body passed maxBodyBytes; what was read is dropped
    };
    Result result = Result::OpenFailed;
    long status = 0;   // HTTP status code, 0 when none arrived
    std::string body;
    std::string error; // libcurl's description, empty on success

    bool Ok() const { return result == Result::Ok; }
    bool StatusOk() const { return status >= 200 && status < 300; }
};

HttpResponse HttpGet(const HttpRequest& request);

// Percent-encodes every byte outside the unreserved set (letters, digits, "-._~") as %XX.
std::string PercentEncode(std::string_view bytes);
