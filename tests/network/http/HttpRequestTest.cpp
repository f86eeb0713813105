/*
 * Tests how a request head is read from a stream and what the resulting request tells its callers.
 * A table pairs raw request text with the expected fields and the bytes left in the stream, or
 * with the kind of exception the parser must throw. Much of it concerns heads that two readers
 * could understand differently, which are refused instead of repaired. Further tests cover header
 * lookup, the recognition of WebSocket upgrades, and the conversion between method names and enum
 * values.
 */
#include <zentrova/network/http/HttpMethod.h>
#include <zentrova/network/http/HttpRequest.h>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zentrova::http {
namespace {

using Headers = std::map<std::string, std::string>;

// The two exceptions keep malformed or ambiguous heads apart from a well-formed length that is too
// large. Neither std::invalid_argument nor std::out_of_range derives from the other, so throwing
// the wrong one fails the test.
enum class Fails { No, InvalidArgument, OutOfRange };

// One request text with its expected outcome. Rows that must throw fill the fields between text
// and fails with placeholders, because no request comes back to compare. Rows that must parse
// leave out fails and get its default.
struct ParseCase {
    const char* name;
    std::string text;
    // Compared exactly as sent: the parser neither changes the case of the method nor decodes the
    // path nor splits off the query.
    std::string method, path, version;
    // The keys are case-sensitive, so "Accept" and "accept" are two entries here even though
    // lookups treat them as one name.
    Headers headers;
    // The number read from the header, or 0 when the request has none.
    uint64_t contentLength;
    std::string rest; // what is left in the stream for the body reader
    Fails fails = Fails::No;
};

// A stored value loses its leading blanks but keeps trailing ones. The number is read more
// loosely: "7 \t" stays as it is in the headers and still gives 7. A line's carriage return is
// removed just before the line feed and kept elsewhere. The largest length accepted is 2^64 - 1;
// one more throws out_of_range. A repeated length is refused even when the numbers agree, as with
// 5 and 005.
const ParseCase kParseCases[] = {
    {"query stays in the path", "GET /a?b=1 HTTP/1.1\r\n\r\n", "GET", "/a?b=1", "HTTP/1.1", {}, 0, ""},
    {"missing version", "GET /\r\n\r\n", "GET", "/", "", {}, 0, ""},
    {"extra tokens ignored", "  PUT\t/x  HTTP/1.0 junk\r\n\r\n", "PUT", "/x", "HTTP/1.0", {}, 0, ""},
    {"method case kept", "get /%41 HTTP/1.1\r\n\r\n", "get", "/%41", "HTTP/1.1", {}, 0, ""},
    {"empty input", "", "", "", "", {}, 0, ""},
    {"blanks before a value go, after it stay",
     "GET / HTTP/1.1\r\nX-Test:   a b  \r\nX-Tab:\tv\r\n\r\n",
     "GET", "/", "HTTP/1.1", {{"X-Test", "a b  "}, {"X-Tab", "v"}}, 0, ""},
    {"a value of blanks only is kept", "GET / HTTP/1.1\r\nX-Empty:   \r\n\r\n", "GET", "/", "HTTP/1.1",
     {{"X-Empty", "   "}}, 0, ""},
    {"a line without colon is skipped", "GET / HTTP/1.1\r\ngarbage\r\nHost: x\r\n\r\n", "GET", "/", "HTTP/1.1",
     {{"Host", "x"}}, 0, ""},
    {"the same name replaces, another case adds",
     "GET / HTTP/1.1\r\nAccept: a\r\nAccept: b\r\naccept: c\r\n\r\n", "GET", "/", "HTTP/1.1",
     {{"Accept", "b"}, {"accept", "c"}}, 0, ""},
    {"bare line feeds end lines too", "GET / HTTP/1.1\nA: 1\n\nrest", "GET", "/", "HTTP/1.1", {{"A", "1"}}, 0,
     "rest"},
    {"a carriage return inside a line stays", "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", "GET", "/", "HTTP/1.1",
     {{"A", "x\ry"}}, 0, ""},
    {"the body stays in the stream", "POST /u HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody\r\n\r\n", "POST", "/u",
     "HTTP/1.1", {{"Content-Length", "4"}}, 4, "body\r\n\r\n"},
    {"a head cut short keeps what it read", "GET / HTTP/1.1\r\nA: 1\r\nB: 2", "GET", "/", "HTTP/1.1",
     {{"A", "1"}, {"B", "2"}}, 0, ""},
    {"content length any case", "POST / HTTP/1.1\r\ncontent-length: 12\r\n\r\n", "POST", "/", "HTTP/1.1",
     {{"content-length", "12"}}, 12, ""},
    {"content length with blanks around it", "POST / HTTP/1.1\r\nContent-Length:  7 \t\r\n\r\n", "POST", "/",
     "HTTP/1.1", {{"Content-Length", "7 \t"}}, 7, ""},
    {"content length at the top", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", "POST", "/",
     "HTTP/1.1", {{"Content-Length", "18446744073709551615"}}, UINT64_MAX, ""},
    // Lengths a lenient reader would take in a way another reader of the same bytes may not.
    {"content length with trailing letters", "POST / HTTP/1.1\r\ncontent-length: 12abc\r\n\r\n", "", "", "", {}, 0,
     "", Fails::InvalidArgument},
    {"content length with a plus", "POST / HTTP/1.1\r\nContent-Length: +7\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length minus one", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length in hexadecimal", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length as a list", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length repeated with two values", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
     "", "", "", {}, 0, "", Fails::InvalidArgument},
    {"content length in two spellings with two values",
     "POST / HTTP/1.1\r\nContent-Length: 6\r\ncontent-length: 5\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length without digits", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length empty", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length of blanks", "POST / HTTP/1.1\r\nContent-Length:   \r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    // A name a reader takes with its blank and a proxy in front takes without (RFC 9112, 5.1).
    {"a blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "", "", "", {}, 0, "", Fails::InvalidArgument},
    {"a blank before the colon of a length", "POST / HTTP/1.1\r\nContent-Length : 10\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"a tab before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    // Two lines of a header that says who asks or where the body ends: a proxy may read the
    // first and this server the last, so any repeat, in any spelling and with any values, is refused.
    {"content length repeated with one value", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 005\r\n\r\n",
     "", "", "", {}, 0, "", Fails::InvalidArgument},
    {"origin repeated", "GET / HTTP/1.1\r\nOrigin: http://evil\r\nOrigin: http://page\r\n\r\n", "", "", "", {}, 0,
     "", Fails::InvalidArgument},
    {"host repeated in two spellings", "GET / HTTP/1.1\r\nHost: evil\r\nhost: 127.0.0.1\r\n\r\n", "", "", "", {}, 0,
     "", Fails::InvalidArgument},
    {"authorization repeated", "GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAUTHORIZATION: Bearer a\r\n\r\n", "",
     "", "", {}, 0, "", Fails::InvalidArgument},
    {"transfer encoding repeated", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
     "", "", "", {}, 0, "", Fails::InvalidArgument},
    {"other headers may repeat, and each of the five may come once",
     "GET / HTTP/1.1\r\nHost: h\r\nOrigin: o\r\nAuthorization: a\r\nContent-Length: 0\r\nTransfer-Encoding: t\r\n"
     "Cookie: a\r\nCookie: b\r\n\r\n",
     "GET", "/", "HTTP/1.1",
     {{"Host", "h"}, {"Origin", "o"}, {"Authorization", "a"}, {"Content-Length", "0"}, {"Transfer-Encoding", "t"},
      {"Cookie", "b"}},
     0, ""},
    // A line folded onto the one before it (RFC 9112, 5.2): refused rather than taken as a header
    // of its own or glued to another.
    {"a line folded with a blank", "GET / HTTP/1.1\r\nX-Note: a\r\n Origin: http://evil\r\n\r\n", "", "", "", {},
     0, "", Fails::InvalidArgument},
    {"a line folded with a tab", "GET / HTTP/1.1\r\nX-Note: a\r\n\tmore\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"a blank line start right after the request line", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", "", "", "", {}, 0, "",
     Fails::InvalidArgument},
    {"content length above 2^64 - 1", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", "", "",
     "", {}, 0, "", Fails::OutOfRange},
};

TEST(HttpRequest, ParsesTheHeadAsSent) {
    for (const auto& c : kParseCases) {
        // A fresh stream per row, so that leftovers and error flags of one case cannot reach the
        // next.
        std::istringstream in(c.text);
        if (c.fails == Fails::InvalidArgument) {
            EXPECT_THROW(HttpRequest::parseHttpRequest(in), std::invalid_argument) << c.name;
            // After a throw there is no request to compare, and what is left in the stream is not
            // specified by the table.
            continue;
        }
        if (c.fails == Fails::OutOfRange) {
            EXPECT_THROW(HttpRequest::parseHttpRequest(in), std::out_of_range) << c.name;
            continue;
        }
        const HttpRequest r = HttpRequest::parseHttpRequest(in);
        EXPECT_EQ(r.method, c.method) << c.name;
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.version, c.version) << c.name;
        EXPECT_EQ(r.headers, c.headers) << c.name;
        EXPECT_EQ(r.contentLength, c.contentLength) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
        // Parsing stops at the head. It fills neither the body nor the callbacks, which are left
        // for whoever handles the request next.
        EXPECT_FALSE(r.onBodyChunk || r.onBodyComplete || r.sendResponse) << c.name;
        in.clear();
        // The iterator reads the stream's buffer directly, so blanks and line ends are kept. The
        // rest must start right after the empty line that ends the head: in the POST row that is
        // "body" and also the four bytes beyond its length of 4. A parser that reads ahead would
        // lose bytes the body reader needs.
        const std::string rest{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(rest, c.rest) << c.name;
    }
}

// Lookup ignores case, but the map can hold several spellings of one name. Upper-case letters sort
// before lower-case ones, so "Accept" comes before "accept" and its value wins, even when the
// caller asks for exactly "accept".
TEST(HttpRequest, HeaderLookupsIgnoreCaseAndTakeTheFirstInByteOrder) {
    HttpRequest r;
    r.headers = {{"Accept", "b"}, {"accept", "c"}, {"X", ""}};
    EXPECT_TRUE(r.hasHeader("ACCEPT"));
    EXPECT_EQ(r.getHeader("ACCEPT"), "b");
    EXPECT_EQ(r.getHeader("accept"), "b");
    // A header with an empty value is present. Since getHeader returns the same text for an empty
    // header and a missing one, telling them apart takes hasHeader.
    EXPECT_TRUE(r.hasHeader("x"));
    EXPECT_EQ(r.getHeader("x"), "");
    // The whole name has to match, not just its beginning.
    EXPECT_FALSE(r.hasHeader("Accep"));
    EXPECT_EQ(r.getHeader("Missing"), "");
}

// An upgrade takes a GET in upper case, an Upgrade header naming websocket and a Connection header
// naming upgrade, the last two in any letter case. Dropping one of the two headers, or announcing
// a body through Content-Length, makes it an ordinary request.
TEST(HttpRequest, TellsAWebSocketUpgrade) {
    // Connection is a comma-separated list, so the token has to be found behind keep-alive;
    // comparing the whole value would miss it.
    const std::string upgrade = "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n";
    const std::pair<std::string, bool> cases[] = {
        {"GET /ws HTTP/1.1\r\n" + upgrade + "\r\n", true},
        {"GET /ws HTTP/1.1\r\nupgrade: websocket\r\nconnection: UPGRADE\r\n\r\n", true},
        {"get /ws HTTP/1.1\r\n" + upgrade + "\r\n", false},
        {"POST /ws HTTP/1.1\r\n" + upgrade + "\r\n", false},
        {"GET /ws HTTP/1.1\r\n" + upgrade + "Content-Length: 5\r\n\r\n", false},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& [text, expected] : cases) {
        std::istringstream in(text);
        EXPECT_EQ(HttpRequest::parseHttpRequest(in).isWebSocketUpgrade(), expected) << text;
    }
}

TEST(HttpMethod, ConvertsExactNamesOnly) {
    // Pins the numeric values as well as the names, so reordering the enum fails here. Text that
    // is not an exact match, such as "get" or "GET " with its trailing blank, gives 7, the value
    // for an unknown method.
    const std::pair<const char*, int> cases[] = {{"GET", 0},     {"POST", 1},   {"PUT", 2},    {"DELETE", 3},
                                                 {"HEAD", 4},    {"OPTIONS", 5}, {"PATCH", 6}, {"delete", 7},
                                                 {"get", 7},     {"", 7},        {"GET ", 7},  {"CONNECT", 7}};
    for (const auto& [text, value] : cases) {
        const HttpMethod m = methodStringToHttpMethod(text);
        EXPECT_EQ(static_cast<int>(m), value) << text;
        // Known names must survive the way there and back. The original text of an unknown one is
        // lost and comes back as UNKNOWN.
        EXPECT_EQ(httpMethodToString(m), value == 7 ? std::string("UNKNOWN") : std::string(text));
    }
    // A number outside the named values, forced in by a cast, must also give the fallback text.
    EXPECT_EQ(httpMethodToString(static_cast<HttpMethod>(200)), "UNKNOWN");
}

} // namespace
} // namespace zentrova::http
