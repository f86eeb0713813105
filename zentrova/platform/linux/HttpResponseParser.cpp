/*
 * Turns the bytes of one response into steps, driven by a state that parse() switches on. Lines
 * that arrive in pieces gather in line_ until their newline comes, while body bytes are handed out
 * uncopied as pointers into the caller's input. The blank line after the head leads to
 * startBody(), which picks the framing: a counted body runs on remaining_, a chunked one circles
 * through size line, data and line end until a zero size opens the trailer. The done and bad
 * states are final, so another response needs a new parser.
 */
#include <zentrova/platform/linux/HttpResponseParser.h>

#include <zentrova/platform/linux/HttpSyntax.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zentrova {

namespace {

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The line without its "\r\n" or "\n".
std::string withoutLineEnd(std::string line) {
    // The newline goes first, because the carriage return is the last byte only once it is gone.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::optional<std::string> HttpResponseHead::header(const std::string& name) const {
    return HttpSyntax::findField(headers, name);
}

HttpResponseParser::HttpResponseParser(bool headRequest, size_t maxHeadBytes)
    : headRequest_(headRequest), maxHeadBytes_(maxHeadBytes) {}

HttpResponseParser::Step HttpResponseParser::fail(const std::string& reason, size_t consumed) {
    state_ = State::bad;
    error_ = reason;
    line_.clear();
    return Step{Event::bad, consumed};
}

// Keeps appending to line_ across calls, so "HT" and then "TP/1.1 200\r\n" make one line. The
// limit is checked before anything is stored, and the count returned covers refused bytes too.
size_t HttpResponseParser::collectLine(const uint8_t* data, size_t size, size_t limit, bool& complete, bool& ok) {
    const auto* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t take = newline != nullptr ? static_cast<size_t>(newline - data) + 1 : size;
    complete = newline != nullptr;
    ok = line_.size() + take <= limit;
    if (ok)
        line_.append(reinterpret_cast<const char*>(data), take);
    return take;
}

size_t HttpResponseParser::collectHeadLine(const uint8_t* data, size_t size, bool& complete, bool& ok) {
    // headBytes_ already counts what line_ holds, so line_.size() is added back to avoid charging
    // it twice. With a budget of 100, 60 charged and 20 of those in line_, the limit is 60 and 40
    // more bytes fit.
    const size_t take = collectLine(data, size, maxHeadBytes_ - headBytes_ + line_.size(), complete, ok);
    if (!ok)
        return 0;
    headBytes_ += take;
    return take;
}

bool HttpResponseParser::headLine(const std::string& rawLine) {
    const std::string line = withoutLineEnd(rawLine);
    if (!statusSeen_) {
        // "HTTP/1.x NNN reason" or "ICY NNN reason".
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string protocol = line.substr(0, space);
        const bool http = protocol.size() == 8 && protocol.rfind("HTTP/1.", 0) == 0 && std::isdigit(
                                                                                           static_cast<unsigned char>(protocol[7]));
        if (!http && protocol != "ICY")
            return false;
        // Three characters must follow the space: "HTTP/1.1 200" has its space at 8 and is exactly
        // 12 long. The reason may be missing; when present it starts at space + 5, here 13.
        if (line.size() < space + 4)
            return false;
        const std::string code = line.substr(space + 1, 3);
        if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        if (line.size() > space + 4 && line[space + 4] != ' ')
            return false;
        head_.protocol = protocol;
        head_.statusCode = std::stoi(code);
        if (head_.statusCode < 100)
            return false;
        head_.reason = line.size() > space + 5 ? line.substr(space + 5) : "";
        if (!HttpSyntax::isFieldValue(head_.reason))
            return false;
        statusSeen_ = true;
        return true;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // An old-style continuation line: it extends the previous header's value.
        if (head_.headers.empty() || !HttpSyntax::isFieldValue(line))
            return false;
        head_.headers.back().second += " " + trim(line);
        return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string name = line.substr(0, colon);
    // A space before the colon, as in "Name : x", fails here, because a space is not a token byte.
    if (!HttpSyntax::isToken(name))
        return false;
    const std::string value = trim(line.substr(colon + 1));
    if (!HttpSyntax::isFieldValue(value) || head_.headers.size() >= kMaxHeaderCount)
        return false;
    head_.headers.emplace_back(name, value);
    return true;
}

bool HttpResponseParser::startBody() {
    const int status = head_.statusCode;
    // This test comes before the framing fields, because such a response may announce a length for
    // a body that does not follow.
    if (headRequest_ || status == 204 || status == 304 || (status >= 100 && status < 200)) {
        state_ = State::done;
        return true;
    }
    if (auto codings = head_.header("Transfer-Encoding")) {
        // The last coding in the list decides: "gzip, chunked" is read as chunks, while "chunked,
        // gzip" runs until the connection closes.
        std::string last = *codings;
        if (const size_t comma = last.rfind(','); comma != std::string::npos)
            last = last.substr(comma + 1);
        state_ = HttpSyntax::equalsIgnoringCase(trim(last), "chunked") ? State::chunkSize : State::closeBody;
        return true;
    }
    std::optional<uint64_t> length;
    for (const auto& [name, value] : head_.headers) {
        if (!HttpSyntax::equalsIgnoringCase(name, "Content-Length"))
            continue;
        // Eighteen digits fit in 64 bits, so stoull cannot overflow. Repeated fields are accepted
        // when their numbers agree, as "5" and "05" do, and refused when they differ.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const uint64_t parsed = std::stoull(value);
        if (length && *length != parsed)
            return false;
        length = parsed;
    }
    if (length) {
        remaining_ = *length;
        // A zero length must skip lengthBody, which would otherwise wait for more input before it
        // could reach the end.
        state_ = remaining_ == 0 ? State::done : State::lengthBody;
    } else {
        state_ = State::closeBody;
    }
    return true;
}

HttpResponseParser::Step HttpResponseParser::parse(const uint8_t* data, size_t size) {
    size_t used = 0;
    while (used < size) {
        const uint8_t* at = data + used;
        const size_t left = size - used;
        bool complete = false;
        bool ok = true;
        switch (state_) {
        case State::done:
        case State::bad:
            // Nothing is consumed here, so a caller must stop on done or bad and not wait for its
            // input to run out.
            return Step{state_ == State::done ? Event::done : Event::bad, used};

        case State::head: {
            used += collectHeadLine(at, left, complete, ok);
            if (!ok)
                return fail("Response head too large", used);
            if (!complete)
                break;
            const std::string line = std::move(line_);
            line_.clear();
            if (withoutLineEnd(line).empty() && statusSeen_) {
                if (head_.statusCode >= 100 && head_.statusCode < 200 && head_.statusCode != 101) {
                    // An interim response: the real one follows.
                    head_ = HttpResponseHead{};
                    // headBytes_ is not reset, so a run of interim responses shares one budget
                    // with the final head.
                    statusSeen_ = false;
                    break;
                }
                if (!startBody())
                    return fail("Malformed response head", used);
                // When no body follows, the state is already done at this point, and isDone()
                // tells so without another parse().
                return Step{Event::head, used};
            }
            if (withoutLineEnd(line).empty() && !statusSeen_)
                break;  // blank lines before the status line are tolerated
            if (!headLine(line))
                return fail("Malformed response head", used);
            break;
        }

        case State::lengthBody:
        case State::chunkData: {
            // The minimum is taken in 64 bits, since remaining_ may exceed size_t on a 32-bit
            // target; the result is at most left, so the cast loses nothing. With 10 bytes
            // remaining and 4 given, the step carries 4 and 6 stay owed.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, remaining_));
            remaining_ -= take;
            if (remaining_ == 0)
                state_ = state_ == State::lengthBody ? State::done : State::chunkDataEnd;
            return Step{Event::body, used + take, at, take};
        }

        case State::closeBody:
            return Step{Event::body, size, at, left};

        case State::chunkSize: {
            used += collectLine(at, left, kMaxChunkLineBytes, complete, ok);
            if (!ok)
                return fail("Malformed chunked body", used);
            if (!complete)
                break;
            std::string line = withoutLineEnd(line_);
            line_.clear();
            // Extensions after ";" or a blank are cut off, so "1a;x=y" gives 26. Fifteen hex
            // digits fit in 64 bits, so stoull cannot overflow.
            const size_t end = line.find_first_of("; \t");
            const std::string digits = line.substr(0, end);
            if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return fail("Malformed chunked body", used);
            remaining_ = std::stoull(digits, nullptr, 16);
            state_ = remaining_ == 0 ? State::trailer : State::chunkData;
            break;
        }

        case State::chunkDataEnd: {
            // Two bytes leave room for just "\r\n" or "\n"; a chunk with more data than its stated
            // size fails here.
            used += collectLine(at, left, 2, complete, ok);
            if (!ok)
                return fail("Malformed chunked body", used);
            if (!complete)
                break;
            const bool empty = withoutLineEnd(line_).empty();
            line_.clear();
            if (!empty)
                return fail("Malformed chunked body", used);
            state_ = State::chunkSize;
            break;
        }

        case State::trailer: {
            // Trailer fields are dropped unread and only counted against the head budget; the
            // empty line ends the response.
            used += collectHeadLine(at, left, complete, ok);
            if (!ok)
                return fail("Response head too large", used);
            if (!complete)
                break;
            const bool empty = withoutLineEnd(line_).empty();
            line_.clear();
            if (empty) {
                state_ = State::done;
                return Step{Event::done, used};
            }
            break;
        }
        }
    }
    if (state_ == State::done)
        return Step{Event::done, used};
    return Step{Event::needMore, used};
}

HttpResponseParser::Event HttpResponseParser::finish() {
    if (state_ == State::closeBody || state_ == State::done) {
        state_ = State::done;
        return Event::done;
    }
    // A parser that is already bad keeps its first error text.
    if (state_ != State::bad) {
        state_ = State::bad;
        error_ = "Connection closed before the response was complete";
    }
    return Event::bad;
}

} // namespace zentrova
