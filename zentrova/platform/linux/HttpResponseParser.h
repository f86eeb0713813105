#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

// The head of one HTTP/1.x (or ICY) response.
struct HttpResponseHead {
    std::string protocol;  // "HTTP/1.1", "HTTP/1.0" or "ICY"
    int statusCode = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, values trimmed

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(const std::string& name) const;
};

// Parses one response, head then body, from bytes as they arrive, in pieces of any size. A plain
// class with no socket: parse() takes what it was given and reports one step at a time, so a
// caller loops until the bytes are used up. Every field it collects is capped.
//
//   HttpResponseParser parser;
//   while (size > 0) {
//       auto step = parser.parse(data, size);
//       data += step.consumed; size -= step.consumed;
//       if (step.event == Event::head) ...parser.head()...;
//       if (step.event == Event::body) ...step.body, step.bodySize...;
//   }
//
// Body framing: "chunked" as the last transfer coding, else Content-Length, else until the
// connection closes (finish()). 1xx heads (but 101) are skipped; HEAD requests and 204/304 have no
// body.
class HttpResponseParser {
public:
    static constexpr size_t kDefaultMaxHeadBytes = 64 * 1024;
    static constexpr size_t kMaxHeaderCount = 200;
    static constexpr size_t kMaxChunkLineBytes = 1024;

    enum class Event {
        needMore,  // everything given was consumed; nothing to report
        head,      // the head is complete: head() holds it
        body,      // body bytes, a view into the input: body, bodySize
        done,      // the response is complete; further bytes are not parsed
        bad,       // a malformed response: error() says why; further bytes are not parsed
    };

    struct Step {
        Event event = Event::needMore;
        size_t consumed = 0;
        const uint8_t* body = nullptr;
        size_t bodySize = 0;
    };

    explicit HttpResponseParser(bool headRequest = false, size_t maxHeadBytes = kDefaultMaxHeadBytes);

    Step parse(const uint8_t* data, size_t size);
    // The connection closed: done for a close-delimited body (or a message already complete), bad
    // ("Connection closed before the response was complete") otherwise.
    Event finish();

    const HttpResponseHead& head() const { return head_; }
    const std::string& error() const { return error_; }
    bool isDone() const { return state_ == State::done; }
    bool hasFailed() const { return state_ == State::bad; }

private:
    enum class State { head, lengthBody, closeBody, chunkSize, chunkData, chunkDataEnd, trailer, done, bad };

    Step fail(const std::string& reason, size_t consumed);
    // Takes one line of the head; false on a malformed or over-long head.
    bool headLine(const std::string& line);
    bool startBody();
    // Collects bytes up to and including "\n" in line_; returns how many were used and whether the
    // line is complete. Fails (returns false in ok) past the limit.
    size_t collectLine(const uint8_t* data, size_t size, size_t limit, bool& complete, bool& ok);
    // collectLine for the head and the trailer, which share one budget of maxHeadBytes_; what it
    // takes is charged to that budget. Takes nothing when the budget is exceeded.
    size_t collectHeadLine(const uint8_t* data, size_t size, bool& complete, bool& ok);

    bool headRequest_;
    size_t maxHeadBytes_;
    size_t headBytes_ = 0;
    State state_ = State::head;
    bool statusSeen_ = false;
    HttpResponseHead head_;
    std::string line_;
    uint64_t remaining_ = 0;  // body bytes left of the Content-Length or of the current chunk
    std::string error_;
};

} // namespace zentrova
