/*
 * Feeds canned HTTP responses to an incremental parser and checks that the result does not depend
 * on how the bytes were split. parseAll plays the part of a socket reader: it offers pieces, moves
 * on by what each step consumed, gathers the events into a Parsed and finally reports the close.
 * The table runs through it at six piece sizes. The header test calls the parser directly, because
 * a Parsed keeps nothing of the head but the status.
 */
#include <zentrova/platform/linux/HttpResponseParser.h>

#include <gtest/gtest.h>

#include <string>

using namespace zentrova;

namespace {

// done and error are not set together. Both stay unset when the input runs out and no close is
// reported, meaning the parser still waits for more.
struct Parsed {
    bool headSeen = false;
    int status = 0;
    std::string body;
    bool done = false;
    std::string error;
};

// Feeds the text in pieces of `piece` bytes (0: whole), then reports a close when asked.
Parsed parseAll(const std::string& text, size_t piece, bool closeAtEnd = true, bool headRequest = false,
                size_t maxHead = HttpResponseParser::kDefaultMaxHeadBytes) {
    HttpResponseParser parser(headRequest, maxHead);
    Parsed out;
    size_t pos = 0;
    // Stops once the response is complete, so the bytes after it, such as EXTRA in the first row,
    // are not read as part of the body.
    while (pos < text.size() && !out.done && out.error.empty()) {
        size_t size = piece == 0 ? text.size() - pos : std::min(piece, text.size() - pos);
        const auto* data = reinterpret_cast<const uint8_t*>(text.data() + pos);
        // Completion is an event of its own and may be due when no bytes are left. In the HEAD
        // test the head uses up the whole text, and only a further call with size 0 brings `done`.
        while (size > 0 || parser.isDone()) {
            const auto step = parser.parse(data, size);
            data += step.consumed;
            size -= step.consumed;
            // Moves only by what was consumed, so bytes the parser left are offered again at the
            // start of the next piece.
            pos += step.consumed;
            using E = HttpResponseParser::Event;
            if (step.event == E::head) {
                out.headSeen = true;
                out.status = parser.head().statusCode;
            } else if (step.event == E::body) {
                // A body may come in several events, so each part is appended.
                out.body.append(reinterpret_cast<const char*>(step.body), step.bodySize);
            } else if (step.event == E::done) {
                out.done = true;
                break;
            } else if (step.event == E::bad) {
                out.error = parser.error();
                break;
            } else {
                break;
            }
        }
    }
    // A close completes a body that has no declared end, as in the "close delimited" row, but is
    // an error while a Content-Length or a chunk is still owed bytes.
    if (closeAtEnd && !out.done && out.error.empty()) {
        if (parser.finish() == HttpResponseParser::Event::done)
            out.done = true;
        else
            out.error = parser.error();
    }
    return out;
}

struct Case {
    const char* name;
    std::string text;
    // 0 means that no head may be reported at all.
    int status;
    std::string body;  // expected body
    std::string error; // expected error ("" = done)
    bool closeAtEnd = true;
};

// Fourteen bytes, matching the Content-Length written out in the "error page" row; change both
// together.
const std::string kHtml = "<html>x</html>";

// Rows that fail in the head expect status 0; rows that fail in the body keep 200 and the bytes
// delivered before the fault. Chunk sizes are hexadecimal: 5, 1 and A give 5 + 1 + 10 = 16 bytes,
// "hello 0123456789". The overflow row's size is 16 to the power 16, or 2^64, one more than 64
// bits can hold.
std::vector<Case> cases() {
    return {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 200, "hello", ""},
        {"chunked with extensions and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nX: y\r\n\r\n",
         200, "hello 0123456789", ""},
        {"close delimited", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nabcdef", 200, "abcdef", ""},
        {"icy status line", "ICY 200 OK\r\nicy-name: radio\r\n\r\nmp3bytes", 200, "mp3bytes", ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok", ""},
        {"interim response skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
         201, "x", ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", ""},
        {"error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n" + kHtml, 404, kHtml, ""},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc",
         "Connection closed before the response was complete"},
        {"unfinished chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 200, "ab",
         "Connection closed before the response was complete"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 0, "",
         "Malformed response head"},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 0, "", "Malformed response head"},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", 0, "", "Malformed response head"},
        {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "", "Malformed response head"},
        {"header without colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", 0, "", "Malformed response head"},
        {"control byte in value", std::string("HTTP/1.1 200 OK\r\nX: a\x01z\r\n\r\n"), 0, "", "Malformed response head"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, "", "Malformed chunked body"},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", 200, "",
         "Malformed chunked body"},
        {"long chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(2000, 'x') + "\r\n",
         200, "", "Malformed chunked body"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY\r\n", 200, "ab",
         "Malformed chunked body"},
        {"endless head", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'a'), 0, "", "Response head too large"},
        {"many header lines", "HTTP/1.1 200 OK\r\n" + [] {
             // Each line is well formed and together they take under 3 KB, far less than the 70000
             // bytes of the row above, so it is their number that gets this head refused.
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "X-" + std::to_string(i) + ": v\r\n";
             return s;
         }() + "\r\n",
         0, "", "Malformed response head"},
    };
}

} // namespace

TEST(HttpResponseParser, GivesTheSameResultHoweverTheBytesArrive) {
    for (const auto& c : cases()) {
        // 0 gives the whole text at once, 1 splits every line end and chunk size, and the others
        // cut at shifting places.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
            const Parsed p = parseAll(c.text, piece, c.closeAtEnd);
            EXPECT_EQ(p.error, c.error) << c.name << " piece " << piece;
            EXPECT_EQ(p.body, c.body) << c.name << " piece " << piece;
            if (c.status != 0)
                EXPECT_EQ(p.status, c.status) << c.name << " piece " << piece;
            else
                EXPECT_FALSE(p.headSeen) << c.name;
            EXPECT_EQ(p.done, c.error.empty()) << c.name << " piece " << piece;
        }
    }
}

TEST(HttpResponseParser, KeepsHeadersAndFindsThemWhateverTheirCase) {
    HttpResponseParser parser;
    // The spaces around /next must be trimmed, and the indented line continues X-Long, joined to
    // it by a single space.
    const std::string text = "HTTP/1.1 302 Found\r\nLocation:  /next \r\nX-Long: a\r\n  b\r\n\r\n";
    const auto step = parser.parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_EQ(step.event, HttpResponseParser::Event::head);
    // The blank line ends the text, so the head event accounts for every byte.
    EXPECT_EQ(step.consumed, text.size());
    EXPECT_EQ(parser.head().reason, "Found");
    EXPECT_EQ(parser.head().header("location").value_or(""), "/next");
    EXPECT_EQ(parser.head().header("x-long").value_or(""), "a b");
    EXPECT_FALSE(parser.head().header("Content-Length").has_value());
}

// No close is reported here (closeAtEnd is false), so `done` has to follow from the head alone,
// despite the 100 bytes it announces.
TEST(HttpResponseParser, HeadRequestsHaveNoBody) {
    const Parsed p = parseAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0, false, true);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.body, "");
}

// Going by Content-Length would end the body after the three raw bytes "4\r\n"; only decoding the
// chunk gives "abcd".
TEST(HttpResponseParser, TransferEncodingOverridesContentLength) {
    const Parsed p = parseAll("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 1);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.body, "abcd");
}
