/*
 * Reads a request in stages, cheapest first: the constructor tries the flat reading, while the
 * full parse and the id lookup run on first demand and keep their outcome.
 */
#include <zentrova/engines/JsonRpcRequest.h>

#include <utility>

namespace zentrova {

JsonRpcRequest::JsonRpcRequest(std::string text) : text_(std::move(text)) {
    if (text_.size() > kFlatTextBytes)
        return;
    flat_.emplace();
    if (!flat_->read(text_))
        flat_.reset();
}

std::string_view JsonRpcRequest::flatMethod() const {
    const FlatRequest::Value* method = flat_ ? flat_->member("method") : nullptr;
    return method != nullptr && method->kind == FlatRequest::Kind::Text ? method->text : std::string_view();
}

const ParsedRequest& JsonRpcRequest::parsed(std::size_t budget) {
    if (parseFailure_)
        std::rethrow_exception(parseFailure_);
    // Only the first call's budget counts: later calls get the kept document or exception,
    // whatever budget they pass.
    if (!parsed_) {
        try {
            parsed_.emplace(parseRequest(text_, budget));
        } catch (...) {
            parseFailure_ = std::current_exception();
            throw;
        }
    }
    return *parsed_;
}

const std::optional<std::string>& JsonRpcRequest::idText() {
    // The outer optional says whether the id was looked up, the inner one whether one was found.
    if (!idText_) {
        if (flat_)
            idText_.emplace(flat_->idText());
        else if (parsed_)
            idText_.emplace(parsed_->idText);
        else
            idText_.emplace(findRequestIdText(text_));
    }
    return *idText_;
}

} // namespace zentrova
