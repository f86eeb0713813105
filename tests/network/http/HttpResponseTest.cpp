/*
 * Tests how a response becomes bytes and how CORS headers are added to it. Responses are built by
 * hand or by the stock factories, then rendered and compared byte for byte, including header order
 * and the length computed from the body. CORS handling changes the stored status and headers, and
 * line breaks inside stored text are removed later, during rendering. A table of configurations
 * and origins shows when CORS changes a response and when it leaves it alone.
 */
#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace zentrova::http {
namespace {

using Headers = std::map<std::string, std::string>;

std::string responseBodyText(const HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

// Sets the body and nothing else, so a Content-Length in the rendered head was added by the
// rendering.
HttpResponse withBody(const std::string& body) {
    HttpResponse r;
    r.body.assign(body.begin(), body.end());
    return r;
}

// Stored headers come out in the order of the map, followed by a Content-Length computed from the
// body: "404 Not Found" has 13 bytes, hence 13. No length is added for an empty body, and one
// stored as "Content-Length" is kept even if it differs from the body's size.
TEST(HttpResponse, RendersTheHead) {
    HttpResponse twoHeaders = withBody("x");
    twoHeaders.headers = {{"Vary", "Origin"}, {"Content-Type", "a/b"}};
    HttpResponse streamed = withBody("ignored");
    // With a provider set, the stored body no longer counts. Otherwise the head would announce the
    // 7 bytes of "ignored".
    streamed.chunkProvider = [](std::vector<uint8_t>&) { return false; };
    HttpResponse ownLength = withBody("abc");
    ownLength.headers["Content-Length"] = "99";
    HttpResponse lowerLength = withBody("abc");
    lowerLength.headers["content-length"] = "99";
    // Status code and message are written as stored, without a range check or tidying of blanks.
    HttpResponse custom;
    custom.statusCode = -5;
    custom.statusMessage = "Odd  Reason";

    const std::pair<HttpResponse, std::string> cases[] = {
        {HttpResponse(), "HTTP/1.1 200 OK\r\n\r\n"},
        {HttpResponse::notFound(),
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n"},
        {HttpResponse::methodNotAllowed(),
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"},
        {HttpResponse::ok("", "text/plain"), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"},
        {twoHeaders, "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nVary: Origin\r\nContent-Length: 1\r\n\r\n"},
        {streamed, "HTTP/1.1 200 OK\r\n\r\n"},
        {ownLength, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"},
        {lowerLength, "HTTP/1.1 200 OK\r\ncontent-length: 99\r\nContent-Length: 3\r\n\r\n"},
        {custom, "HTTP/1.1 -5 Odd  Reason\r\n\r\n"},
    };
    for (const auto& [response, head] : cases) {
        EXPECT_EQ(response.toHeaderString(), head);
        // Despite its name, toString gives the head without the body; toBytes is the call that
        // appends the body.
        EXPECT_EQ(response.toString(), head);
    }
}

TEST(HttpResponse, StockResponsesCarryTheirBodies) {
    const HttpResponse nf = HttpResponse::notFound();
    EXPECT_EQ(nf.statusCode, 404);
    EXPECT_EQ(responseBodyText(nf), "404 Not Found");
    EXPECT_EQ(responseBodyText(HttpResponse::methodNotAllowed()), "405 Method Not Allowed");
    const HttpResponse ok = HttpResponse::ok("{}", "application/json");
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.statusMessage, "OK");
    // The factory stores the type alone. The length is worked out at rendering, so a body changed
    // in between still gets the right one.
    EXPECT_EQ(ok.headers, (Headers{{"Content-Type", "application/json"}}));
    EXPECT_EQ(responseBodyText(ok), "{}");

    const std::vector<uint8_t> bytes = nf.toBytes();
    const std::string expected = nf.toHeaderString() + "404 Not Found";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// Rendering removes carriage returns, line feeds and zero bytes from the message and from header
// names and values. What followed a break stays on the same line as harmless text:
// "OK\r\nSet-Cookie: a=b" becomes "OKSet-Cookie: a=b".
TEST(HttpResponse, StoredTextCannotAddAHeaderOrEndTheHead) {
    HttpResponse r = withBody("body");
    r.statusMessage = "OK\r\nSet-Cookie: a=b";
    r.headers["Location"] = "/x\r\n\r\n<script>";
    // The length 5 keeps the zero byte and what follows it; without it the value would end after
    // "v".
    r.headers["X-Evil\r\nInjected"] = std::string("v\0w\nx", 5);
    const std::string head = r.toHeaderString();
    EXPECT_EQ(head, "HTTP/1.1 200 OKSet-Cookie: a=b\r\nLocation: /x<script>\r\nX-EvilInjected: vwx\r\n"
                    "Content-Length: 4\r\n\r\n");

    // An Origin echoed by CORS goes through the same rendering.
    std::istringstream in("GET / HTTP/1.1\r\nOrigin: http://a\rSet-Cookie: x\r\n\r\n");
    // A carriage return that does not stand before a line feed survives parsing, so this Origin
    // reaches the CORS code with the break still in it.
    const HttpRequest request = HttpRequest::parseHttpRequest(in);
    HttpResponse answer;
    HttpResponse::handleCORS({{"http://a\rSet-Cookie: x"}, "GET", "", false, 0}, request, answer);
    // The stored header still equals the origin as received, since the removal happens when the
    // head is rendered.
    EXPECT_EQ(answer.headers.at("Access-Control-Allow-Origin"), "http://a\rSet-Cookie: x");
    EXPECT_NE(answer.toHeaderString().find("Access-Control-Allow-Origin: http://aSet-Cookie: x\r\n"),
              std::string::npos);
}

// One CORS configuration and request with the status and the complete set of headers expected
// afterwards. A status of 200 is the response's default, meaning CORS did not touch it.
struct CorsCase {
    const char* name;
    HttpResponse::CorsConfig config;
    std::string method;
    std::string origin; // "" for no Origin header
    int32_t status;
    Headers headers;
};

const HttpResponse::CorsConfig kAny = {{"*"}, "GET, HEAD", "Content-Type", true, 86400};
// The negative age shows that the number is passed on as configured.
const HttpResponse::CorsConfig kOne = {{"http://a.test"}, "POST", "X-Y", false, -3};

// A wildcard is answered with a star and not the caller's origin, so the answer needs no Vary; a
// listed origin is echoed and does need it. Max-Age and status 204 belong to the preflight,
// recognised by the exact method OPTIONS. An origin that is not admitted gets no headers, and even
// its OPTIONS request stays at 200.
const CorsCase kCorsCases[] = {
    {"wildcard with credentials", kAny, "GET", "http://x", 200,
     {{"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, HEAD"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Credentials", "true"}}},
    {"wildcard preflight", kAny, "OPTIONS", "http://x", 204,
     {{"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, HEAD"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Max-Age", "86400"}}},
    {"exact origin varies", kOne, "GET", "http://a.test", 200,
     {{"Access-Control-Allow-Origin", "http://a.test"},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "X-Y"},
      {"Vary", "Origin"}}},
    {"exact origin preflight with a negative age", kOne, "OPTIONS", "http://a.test", 204,
     {{"Access-Control-Allow-Origin", "http://a.test"},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "X-Y"},
      {"Vary", "Origin"},
      {"Access-Control-Max-Age", "-3"}}},
    {"other origin changes nothing", kOne, "OPTIONS", "http://b.test", 200, {}},
    {"origins compare case-sensitively", kOne, "GET", "http://A.test", 200, {}},
    {"no origin changes nothing", kAny, "OPTIONS", "", 200, {}},
    {"empty set switches CORS off", {{}, "GET", "", true, 1}, "OPTIONS", "http://x", 200, {}},
    {"method compared exactly", kAny, "options", "http://x", 200,
     {{"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, HEAD"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Credentials", "true"}}},
};

TEST(HttpResponse, AddsCorsHeadersForAdmittedOrigins) {
    for (const auto& c : kCorsCases) {
        HttpRequest request;
        request.method = c.method;
        // The lower-case key checks that the origin is found whatever its spelling.
        if (!c.origin.empty())
            request.headers["origin"] = c.origin;
        HttpResponse response = withBody("kept");
        HttpResponse::handleCORS(c.config, request, response);
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_EQ(response.statusMessage, c.status == 204 ? "No Content" : "OK") << c.name;
        EXPECT_EQ(response.headers, c.headers) << c.name;
        // The body stays even when the status turns to 204, so handleCORS itself does not clear
        // it.
        EXPECT_EQ(responseBodyText(response), "kept") << c.name;
    }
}

// Headers are assigned, not merged: a Vary of "Accept" set before the call is gone afterwards, and
// so is an older allowed origin.
TEST(HttpResponse, CorsReplacesHeadersOfTheSameName) {
    HttpRequest request;
    request.method = "GET";
    request.headers["Origin"] = "http://a.test";
    HttpResponse response;
    response.headers["Vary"] = "Accept";
    response.headers["Access-Control-Allow-Origin"] = "http://old";
    HttpResponse::handleCORS(kOne, request, response);
    EXPECT_EQ(response.headers["Vary"], "Origin");
    EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], "http://a.test");
}

} // namespace
} // namespace zentrova::http
