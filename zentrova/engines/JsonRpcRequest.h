#pragma once

#include <zentrova/engines/FlatRequest.h>
#include <zentrova/engines/JsonRpcRequestId.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

namespace zentrova {

// One control request, read once: its text as it came, and what every step after it reads instead
// of the text: its flat reading (FlatRequest) for a short text of the usual form, its parsed
// document once a step needed it, and its id as the client wrote it. Where the request runs, its
// answer and any refusal of it all read this one form, so none of them scans or parses the text
// again.
//
// Threads: made on any thread, then used by one thread at a time (the network thread hands it to
// the request thread whole). Neither copied nor moved: its readings are views of its own text.
class JsonRpcRequest {
public:
    // Texts up to this size are read flat as they are made: a short request of the usual form (a
    // value read or set, a listener) costs no parse anywhere.
    static constexpr std::size_t kFlatTextBytes = 4096;

    explicit JsonRpcRequest(std::string text);
    JsonRpcRequest(const JsonRpcRequest&) = delete;
    JsonRpcRequest& operator=(const JsonRpcRequest&) = delete;

    const std::string& text() const { return text_; }

    // The flat reading of a text of at most kFlatTextBytes of the usual form; null otherwise.
    const FlatRequest* flat() const { return flat_ ? &*flat_ : nullptr; }

    // The method its flat reading names, or empty.
    std::string_view flatMethod() const;

    // The document as parseRequest gives it with `budget`, parsed on first need and kept; a text
    // that does not parse throws as parseRequest threw, each time it is asked.
    const ParsedRequest& parsed(std::size_t budget);

    // The text of its "id" as sent (findRequestIdText), from whichever reading it has, else found
    // in the text once: for a reply or a refusal made without running the request.
    const std::optional<std::string>& idText();

private:
    std::string text_;
    std::optional<FlatRequest> flat_;
    std::optional<ParsedRequest> parsed_;
    std::exception_ptr parseFailure_;
    std::optional<std::optional<std::string>> idText_;
};

} // namespace zentrova
