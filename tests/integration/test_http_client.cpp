/*
 * Runs HttpGet against an in-process page server and checks how status, body and failure come
 * back. Both HTTP tests set the server's next reply, then call Get, which blocks until the
 * response is in. The last test checks PercentEncode alone, without a server.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "link_peer.h"
#include "platform/http_client.h"

namespace {

// Runs the blocking GET on a worker while this thread serves the page.
HttpResponse Get(const HttpRequest& request)
{
    // The async policy is needed: a deferred task would never report ready to the zero-second poll
    // below.
    auto result = std::async(std::launch::async, [request] { return HttpGet(request); });
    WaitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              20000);
    return result.get();
}

} // namespace

TEST(HttpClient, ReadsBodiesAndReportsStatus)
{
    PageServer pages;
    pages.SetPage("<body><div>v</div></body>");
    HttpRequest request;
    request.url = pages.Base() + "page?x=1";
    HttpResponse r = Get(request);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<body><div>v</div></body>");
    ASSERT_EQ(pages.requestLines.size(), 1u);
    EXPECT_EQ(pages.requestLines[0], "GET /page?x=1 HTTP/1.1");

    pages.response = "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
    r = Get(request);
    // A 404 still counts as Ok because the exchange completed; only StatusOk reflects the code.
    EXPECT_TRUE(r.Ok());
    EXPECT_FALSE(r.StatusOk());
    EXPECT_EQ(r.status, 404);
}

TEST(HttpClient, BodyCapCutOffAndRefusedSchemes)
{
    PageServer pages;
    pages.SetPage(std::string(5000, 'b'));
    HttpRequest request;
    request.url = pages.Base();
    // The 5000-byte page exceeds this cap, and no partial body is handed back.
    request.maxBodyBytes = 4096;
    HttpResponse r = Get(request);
    EXPECT_EQ(r.result, HttpResponse::Result::TooLarge);
    EXPECT_TRUE(r.body.empty());

    // Without a length the cap still holds while reading.
    pages.response = "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'c');
    EXPECT_EQ(Get(request).result, HttpResponse::Result::TooLarge);

    // Promises 100 bytes but delivers 5, so the early end must read as a failure, not a short
    // body.
    pages.response = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort";
    pages.abortAfterWrite = true;
    r = Get(request);
    EXPECT_EQ(r.result, HttpResponse::Result::ReadFailed);
    EXPECT_TRUE(r.body.empty());

    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"}) {
        request.url = url;
        EXPECT_EQ(Get(request).result, HttpResponse::Result::OpenFailed) << url;
    }
}

TEST(HttpClient, PercentEncodeLeavesOnlyUnreservedBytes)
{
    EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(PercentEncode("a b&c=d+e/%"), "a%20b%26c%3Dd%2Be%2F%25");
    EXPECT_EQ(PercentEncode("\xD6\xD0"), "%D6%D0");
    // The explicit length keeps the leading NUL, which a plain C string would end at.
    EXPECT_EQ(PercentEncode(std::string("\0x", 2)), "%00x");
}
