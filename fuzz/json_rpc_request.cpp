// A request read by the one-pass reader and by the general JSON parser it stands in for: the same
// document down to each number's type and bits, the same error (type and message), the id's text as
// findRequestIdText gives it and as the parsed "id" writes or reads back, the nesting as the general
// parser walks it, refusals past the nesting limit, and the memory budget refusing exactly the
// requests requestValueCost prices above it.
#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/engines/JsonRpcRequestId.h>

#include "FuzzCheck.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

using json = nlohmann::json;
using zentrova::kMaxCostPerRequestByte;
using zentrova::kMaxJsonDepth;
using zentrova::ParsedRequest;
using zentrova::RequestTooLarge;

namespace {

// Same document: same type everywhere, floats bit for bit (-0.0 and 0.0 apart), members in order.
bool sameDocument(const json& a, const json& b) {
    if (a.type() != b.type())
        return false;
    if (a.is_object() || a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if ((a.is_object() && x.key() != y.key()) || !sameDocument(x.value(), y.value()))
                return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

// The general parser's walk over the text, building nothing: how deep its containers go (a member
// named twice counted too: the walk goes through both) and whether the walk opens a container past
// the nesting limit before any syntax error stops it.
class NestingWalk final : public nlohmann::json_sax<json> {
public:
    std::size_t deepest = 0;
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open() {
        if (depth_ >= static_cast<std::size_t>(kMaxJsonDepth)) {
            tooDeep = true;
            return false;
        }
        if (++depth_ > deepest)
            deepest = depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

// How a read ended: a document, or which error with which message.
struct Outcome {
    enum Kind { Document, SyntaxError, RangeError, TooDeep, TooLarge } kind = Document;
    std::string message;
    ParsedRequest parsed;
    std::size_t budgetBytes = 0;
};

Outcome readRequest(const std::string& text, std::size_t budget) {
    Outcome outcome;
    try {
        outcome.parsed = zentrova::parseRequest(text, budget);
    } catch (const json::parse_error& e) {
        outcome.kind = Outcome::SyntaxError;
        outcome.message = e.what();
    } catch (const json::out_of_range& e) {
        outcome.kind = Outcome::RangeError;
        outcome.message = e.what();
    } catch (const RequestTooLarge& e) {
        outcome.kind = Outcome::TooLarge;
        outcome.message = e.what();
        outcome.budgetBytes = e.budgetBytes;
    } catch (const std::invalid_argument& e) {
        outcome.kind = Outcome::TooDeep;
        outcome.message = e.what();
    }
    return outcome;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
    if (a.kind != b.kind || a.message != b.message)
        return false;
    return a.kind != Outcome::Document ||
           (sameDocument(a.parsed.document, b.parsed.document) && a.parsed.idText == b.parsed.idText &&
            a.parsed.depth == b.parsed.depth);
}

// A budget refusal names the budget it was given.
void checkRefusal(const Outcome& outcome, std::size_t budget) {
    FUZZ_CHECK(outcome.kind == Outcome::TooLarge);
    FUZZ_CHECK(outcome.budgetBytes == budget);
    FUZZ_CHECK(outcome.message.find(std::to_string(budget)) != std::string::npos);
}

// The id's text against the document's "id": written back alike where writing is exact (texts,
// integers, true, false, null, containers), read back to the same value (bit for bit) where the
// client's own digits are kept (fractions, exponents, integers past 64 bits).
void checkIdText(const json& document, const std::optional<std::string>& idText) {
    if (!document.is_object() || !document.contains("id")) {
        FUZZ_CHECK(!idText.has_value());
        return;
    }
    FUZZ_CHECK(idText.has_value());
    const json& id = document["id"];
    if (!id.is_number_float())
        FUZZ_CHECK(*idText == id.dump(-1, ' ', false, json::error_handler_t::replace));
    const json reread = json::parse(*idText, nullptr, false);
    FUZZ_CHECK(!reread.is_discarded());
    if (id.is_number_float())
        FUZZ_CHECK(reread.is_number() && reread.get<double>() == id.get<double>() &&
                   std::signbit(reread.get<double>()) == std::signbit(id.get<double>()));
    else // "-0" is written back as 0, a signed zero that reads back unsigned: equal, not the same type
        FUZZ_CHECK(reread == id);
}


// Bytes spent as choices, so that the fuzzer reaches values it would hardly type: a request of the
// usual shape whose numbers sit at the edges (as many digits as 64 bits hold, one more, the smallest
// and largest doubles), whose texts hold escapes and bytes beyond ASCII, with members named twice.
class RequestRecipe {
public:
    RequestRecipe(const uint8_t* data, size_t size) : at_(data), left_(size) {}

    std::string request() {
        std::string text = space() + "{";
        const int members = next() % 6;
        for (int m = 0; m < members; ++m)
            text += (m > 0 ? space() + "," : "") + member(1);
        return text + space() + "}" + space();
    }

private:
    uint8_t next() {
        if (left_ == 0)
            return 0;
        --left_;
        return *at_++;
    }

    std::string space() {
        static const char* const spaces[] = {"", "", "", " ", "\n\t", "\r "};
        return spaces[next() % std::size(spaces)];
    }

    std::string member(int depth) {
        static const char* const names[] = {"id", "method", "params", "value", "jsonrpc", "", "key"};
        const uint8_t choice = next();
        const std::string name = choice % 8 < std::size(names) ? "\"" + std::string(names[choice % 8]) + "\"" : text();
        return space() + name + space() + ":" + space() + value(depth);
    }

    std::string value(int depth) {
        static const char* const words[] = {"true", "false", "null", "tru", "nul"};
        switch (next() % 8) {
        case 3:
            return text();
        case 4:
            return words[next() % std::size(words)];
        case 5:
            if (depth < 3) {
                std::string object = "{";
                const int members = next() % 4;
                for (int m = 0; m < members; ++m)
                    object += (m > 0 ? "," : "") + member(depth + 1);
                return object + space() + "}";
            }
            return number();
        case 6: {
            std::string array = "[";
            const int values = next() % 3;
            for (int v = 0; v < values; ++v)
                array += (v > 0 ? "," : "") + number();
            return array + "]";
        }
        default:
            return number();
        }
    }

    std::string digits(int count) {
        std::string run;
        for (int i = 0; i < count; ++i)
            run += static_cast<char>('0' + next() % 10);
        return run;
    }

    std::string number() {
        static const char* const edges[] = {
            "999999999999999999",   "1000000000000000000",    "9223372036854775807",     "9223372036854775808",
            "18446744073709551615", "18446744073709551616",   "99999999999999999999",    "0",
            "4.9e-324",             "2.4703282292062328e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
            "1.7976931348623159e308", "0.30000000000000004",  "1e22",                    "9007199254740993"};
        const uint8_t shape = next();
        std::string number = shape & 1 ? "-" : "";
        if (shape & 2) {
            std::string edge = edges[next() % std::size(edges)];
            const uint8_t change = next();
            if (change % 4 == 0) // the last digit moved a little
                edge.back() = static_cast<char>('0' + (edge.back() - '0' + change / 4) % 10);
            return number + edge;
        }
        number += digits(1 + next() % 21);
        if (shape & 4)
            number += "." + digits(next() % 20);
        if (shape & 8) {
            number += shape & 16 ? "E" : "e";
            if (shape & 32)
                number += shape & 64 ? "-" : "+";
            number += digits(next() % 4);
        }
        return number;
    }

    std::string text() {
        static const char* const escapes[] = {"\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u0000", "\\ud83d\\ude00", "\\x"};
        std::string text = "\"";
        const int length = next() % 10;
        for (int i = 0; i < length; ++i) {
            const uint8_t c = next();
            switch (c % 16) {
            case 0:
                text += escapes[(c / 16) % std::size(escapes)];
                break;
            case 1:
                text += c & 16 ? "\xc3\xa9" : "\xc3";
                break;
            case 2:
                text += c & 16 ? '\x7f' : '\x01';
                break;
            default: {
                const char plain = static_cast<char>(' ' + c % 95);
                text += plain == '"' || plain == '\\' ? 'q' : plain;
            }
            }
        }
        return next() % 16 == 0 ? text : text + "\"";
    }

    const uint8_t* at_;
    size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8000)
        return 0;
    // A leading 0xFF, which no JSON text starts with, marks the bytes as a recipe for a request.
    const std::string text = size > 0 && data[0] == 0xFF
                                 ? RequestRecipe(data + 1, size - 1).request()
                                 : std::string(reinterpret_cast<const char*>(data), size);
    size = text.size();

    // What the general parser makes of the text, and whether the nesting limit comes first.
    NestingWalk walk;
    json::sax_parse(text, &walk, json::input_format_t::json, /*strict*/ true, /*ignore_comments*/ false);
    Outcome expected;
    if (walk.tooDeep) {
        expected.kind = Outcome::TooDeep;
        expected.message = "JSON nesting too deep";
    } else {
        try {
            expected.parsed.document = json::parse(text);
        } catch (const json::parse_error& e) {
            expected.kind = Outcome::SyntaxError;
            expected.message = e.what();
        } catch (const json::out_of_range& e) {
            expected.kind = Outcome::RangeError;
            expected.message = e.what();
        }
    }

    // Without a budget: the general parser's answer.
    const Outcome unbounded = readRequest(text, 0);
    FUZZ_CHECK(unbounded.kind == expected.kind);
    FUZZ_CHECK(unbounded.message == expected.message);
    // A budget nothing reaches changes nothing.
    FUZZ_CHECK(sameOutcome(readRequest(text, std::numeric_limits<std::size_t>::max()), unbounded));

    if (unbounded.kind != Outcome::Document) {
        // A budget may refuse an invalid text before its error is reached, nothing else.
        for (const std::size_t budget : {std::size_t{1}, size, size * kMaxCostPerRequestByte}) {
            if (budget == 0)
                continue;
            const Outcome bounded = readRequest(text, budget);
            if (bounded.kind == Outcome::TooLarge)
                checkRefusal(bounded, budget);
            else
                FUZZ_CHECK(sameOutcome(bounded, unbounded));
        }
        return 0;
    }

    const ParsedRequest& parsed = unbounded.parsed;
    FUZZ_CHECK(sameDocument(parsed.document, expected.parsed.document));
    FUZZ_CHECK(parsed.idText == zentrova::findRequestIdText(text));
    checkIdText(parsed.document, parsed.idText);
    FUZZ_CHECK(parsed.depth == walk.deepest);
    FUZZ_CHECK(parsed.depth <= static_cast<std::size_t>(kMaxJsonDepth));

    // The budget: what requestValueCost prices the text at is enough, a byte less is refused, and no
    // text costs more than its bound per byte (the reader relies on it to skip the counting).
    const std::size_t cost = zentrova::requestValueCost(text);
    FUZZ_CHECK(cost > 0);
    FUZZ_CHECK(cost <= size * kMaxCostPerRequestByte);
    FUZZ_CHECK(sameOutcome(readRequest(text, cost), unbounded));
    FUZZ_CHECK(sameOutcome(readRequest(text, size * kMaxCostPerRequestByte), unbounded));
    if (cost > 1)
        checkRefusal(readRequest(text, cost - 1), cost - 1);
    if (cost / 2 > 0)
        checkRefusal(readRequest(text, cost / 2), cost / 2);
    return 0;
}
