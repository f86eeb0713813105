#include <zentrova/engines/JsonRpcRequestId.h>

#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/engines/FlatRequest.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace zentrova {

namespace {

using json = nlohmann::json;

// Walks the request without building it and keeps the text of the top-level "id" value. Scalars
// are taken from the parser's own token (for fractions and very large numbers the token itself);
// an object or array id is marked and written from the parsed document afterwards.
// The text is built only for the id itself, never for the other values of the request.
class IdCapture final : public nlohmann::json_sax<json> {
public:
    std::optional<std::string> text;
    bool structured = false;
    std::size_t deepest = 0; // the deepest container level seen, the outermost being 1
    std::size_t depth() const { return depth_; }

    bool null() override { return scalar([] { return std::string("null"); }); }
    bool boolean(bool value) override { return scalar([value] { return std::string(value ? "true" : "false"); }); }
    bool number_integer(number_integer_t value) override {
        return scalar([value] { return std::to_string(value); });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar([value] { return std::to_string(value); });
    }
    bool number_float(number_float_t, const string_t& token) override {
        return scalar([&token] { return token; });
    }
    bool string(string_t& value) override {
        if (atIdValue())
            text = json(value).dump(-1, ' ', false, json::error_handler_t::replace);
        idNext_ = false;
        return true;
    }
    bool binary(binary_t&) override { return scalar([] { return std::string("null"); }); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        idNext_ = depth_ == 1 && isObject_ && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool atIdValue() const { return depth_ == 1 && idNext_; }
    template <typename MakeText> bool scalar(MakeText makeText) {
        if (atIdValue()) {
            text = makeText();
            structured = false;
        }
        idNext_ = false;
        return true;
    }
    bool open() {
        if (depth_ == 0)
            isObject_ = true;
        if (atIdValue()) {
            structured = true;
            text.reset();
        }
        idNext_ = false;
        if (++depth_ > deepest)
            deepest = depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool isObject_ = false;
    bool idNext_ = false;
};

// What the document costs in memory, as the builder grows it: a value slot in its container (an
// array's storage may be twice its elements while it grows), a heap string, an object member's
// tree node and key. Close to what the allocator hands out; the point is the order of magnitude.
constexpr std::size_t kValueCost = 32;
constexpr std::size_t kHeapTextCost = 48;
constexpr std::size_t kMemberCost = 96;
constexpr std::size_t kContainerCost = 64;
// The dearest text: one container per two bytes ("[]"); a member costs kMemberCost per three bytes
// at least ("\"\":"), a scalar kValueCost per byte, a text kValueCost + kHeapTextCost per two.
static_assert(kMaxCostPerRequestByte * 2 == kValueCost + kContainerCost);
static_assert(ZentrovaJSONRPC::kMaxCostPerRequestByte == kMaxCostPerRequestByte);
static_assert(kMaxCostPerRequestByte * 3 >= kMemberCost && kMaxCostPerRequestByte * 2 >= kValueCost + kHeapTextCost);

// Builds the document with the library's own builder while the id capture watches the same
// events, refusing nesting beyond kMaxJsonDepth and a document beyond its memory budget as the
// parser reaches them: nothing past the refusal is built.
class CapturingBuilder final : public nlohmann::json_sax<json> {
public:
    CapturingBuilder(json& document, std::size_t budget) : builder_(document, /*allow_exceptions*/ true), budget_(budget) {}
    IdCapture capture;
    std::size_t spent() const { return spent_; }

    bool null() override { return charge(kValueCost) && capture.null() && builder_.null(); }
    bool boolean(bool value) override { return charge(kValueCost) && capture.boolean(value) && builder_.boolean(value); }
    bool number_integer(number_integer_t value) override {
        return charge(kValueCost) && capture.number_integer(value) && builder_.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) override {
        return charge(kValueCost) && capture.number_unsigned(value) && builder_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& token) override {
        return charge(kValueCost) && capture.number_float(value, token) && builder_.number_float(value, token);
    }
    bool string(string_t& value) override {
        return charge(kValueCost + kHeapTextCost + value.size()) && capture.string(value) && builder_.string(value);
    }
    bool binary(binary_t& value) override {
        return charge(kValueCost + kHeapTextCost + value.size()) && capture.binary(value) && builder_.binary(value);
    }
    bool start_object(std::size_t n) override {
        return open() && capture.start_object(n) && builder_.start_object(n);
    }
    bool end_object() override { return capture.end_object() && builder_.end_object(); }
    bool start_array(std::size_t n) override { return open() && capture.start_array(n) && builder_.start_array(n); }
    bool end_array() override { return capture.end_array() && builder_.end_array(); }
    bool key(string_t& name) override {
        return charge(kMemberCost + name.size()) && capture.key(name) && builder_.key(name);
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
        // Thrown as the type the parser made, as json::parse does (the builder would throw the
        // base it is handed).
        if (const auto* syntax = dynamic_cast<const json::parse_error*>(&e))
            throw *syntax;
        if (const auto* range = dynamic_cast<const json::out_of_range*>(&e))
            throw *range;
        return builder_.parse_error(position, token, e);
    }

private:
    bool open() {
        if (capture.depth() >= static_cast<std::size_t>(kMaxJsonDepth))
            throw std::invalid_argument("JSON nesting too deep");
        return charge(kValueCost + kContainerCost);
    }
    bool charge(std::size_t bytes) {
        spent_ += bytes;
        if (budget_ != 0 && spent_ > budget_)
            throw RequestTooLarge(budget_);
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    const std::size_t budget_;
    std::size_t spent_ = 0;
};

} // namespace

RequestTooLarge::RequestTooLarge(std::size_t budget)
    : std::length_error("its values would take more than " + std::to_string(budget) + " bytes of memory"),
      budgetBytes(budget) {}

std::size_t requestValueCost(const std::string& request) {
    json document;
    CapturingBuilder builder(document, 0);
    json::sax_parse(request, &builder, json::input_format_t::json, /*strict*/ true, /*ignore_comments*/ false);
    return builder.spent();
}

namespace {

// The object of the members of `request` stored from `first` up to `end`.
json flatMembersDocument(const FlatRequest& request, std::size_t first, std::size_t end) {
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    for (std::size_t member = first; member < end; member += 1 + request[member].members)
        members.emplace(std::string(request[member].name), flatValueDocument(request, member));
    return object;
}

} // namespace

json flatValueDocument(const FlatRequest& request, std::size_t index) {
    const FlatRequest::Value& value = request[index];
    switch (value.kind) {
    case FlatRequest::Kind::Text:
        return std::string(value.text);
    case FlatRequest::Kind::Unsigned:
        return value.unsignedNumber;
    case FlatRequest::Kind::Integer:
        return value.integerNumber;
    case FlatRequest::Kind::Double:
        return value.doubleNumber;
    case FlatRequest::Kind::Boolean:
        return value.boolean;
    case FlatRequest::Kind::Null:
        return nullptr;
    case FlatRequest::Kind::Object:
        break;
    }
    return flatMembersDocument(request, index + 1, index + 1 + value.members);
}

ParsedRequest parseRequest(const std::string& request, std::size_t budget) {
    // No text costs more than kMaxCostPerRequestByte a byte: one within the budget that way needs
    // no counting.
    if (budget == 0 || request.size() <= budget / kMaxCostPerRequestByte) {
        // Requests of the usual form are read without the general parser: its lexer and event
        // calls cost about as much as answering one.
        FlatRequest flat;
        if (flat.read(request)) {
            ParsedRequest parsed;
            parsed.document = flatMembersDocument(flat, 0, flat.size());
            parsed.idText = flat.idText();
            parsed.depth = flat.depth();
            return parsed;
        }
    }
    ParsedRequest parsed;
    CapturingBuilder builder(parsed.document, budget);
    json::sax_parse(request, &builder, json::input_format_t::json, /*strict*/ true, /*ignore_comments*/ false);
    if (parsed.document.is_object()) {
        if (builder.capture.structured) {
            if (parsed.document.contains("id"))
                parsed.idText = parsed.document["id"].dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
            parsed.idText = std::move(builder.capture.text);
        }
    }
    parsed.depth = builder.capture.deepest;
    return parsed;
}

std::optional<std::string> findRequestIdText(const std::string& request) {
    IdCapture capture;
    // A top-level value other than an object has no members, whatever it holds.
    const std::size_t first = request.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || request[first] != '{')
        return std::nullopt;
    if (!json::sax_parse(request, &capture, json::input_format_t::json, /*strict*/ true, /*ignore_comments*/ false))
        return std::nullopt;
    if (capture.structured) {
        const json document = json::parse(request, nullptr, false);
        if (document.is_discarded() || !document.contains("id"))
            return std::nullopt;
        return document["id"].dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return capture.text;
}

} // namespace zentrova
