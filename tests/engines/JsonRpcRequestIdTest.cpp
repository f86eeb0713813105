#include <zentrova/engines/JsonRpcRequestId.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using JsonDocument = nlohmann::json;

// Whether two documents are the same down to the type of every number (1 read as unsigned and 1
// read as signed compare equal as values, yet write and convert differently further on).
bool sameDocument(const JsonDocument& a, const JsonDocument& b) {
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
            if (it.key() != other.key() || !sameDocument(it.value(), other.value()))
                return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameDocument(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

// How deep the text's containers nest, a member named twice counted too (the document keeps one
// of them, but the parse went through both): the outermost is 1. For valid JSON.
std::size_t deepestNesting(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// What parseRequest answers, each part from the library's own parse: the document, the id's text
// and the nesting; nothing when the library refuses the text.
void expectParsedAsTheLibraryParses(const std::string& text) {
    JsonDocument expected;
    try {
        expected = JsonDocument::parse(text);
    } catch (const JsonDocument::parse_error&) {
        EXPECT_THROW(parseRequest(text, 0), JsonDocument::parse_error) << text;
        return;
    } catch (const JsonDocument::out_of_range&) {
        EXPECT_THROW(parseRequest(text, 0), JsonDocument::out_of_range) << text;
        return;
    }
    const ParsedRequest parsed = parseRequest(text, 0);
    EXPECT_TRUE(sameDocument(parsed.document, expected)) << text << "\n -> " << parsed.document.dump();
    EXPECT_EQ(parsed.idText, findRequestIdText(text)) << text;
    EXPECT_EQ(parsed.depth, deepestNesting(text)) << text;
}

// Requests of every form a control session sends, and texts one step from them, read as the
// library reads them: the document with each number's type, the id as sent and the nesting.
TEST(JsonRpcRequestParse, EveryRequestReadsAsTheLibraryReadsIt) {
    const std::vector<std::string> texts = {
        R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})",
        R"( { "id" : "a b" , "method":"setValue","params" : { "objectID":"x","key":"k","value":-42 } } )",
        "{\t\"id\":null,\r\n\"params\":{}}",
        R"({"id":true,"method":"m","params":{"value":false,"other":null}})",
        R"({})",
        R"({"params":{}})",
        R"({"id":0,"method":"getValue"})",
        R"({"id":123456789012345678})",
        R"({"id":-123456789012345678})",
        R"({"id":1234567890123456789})",
        R"({"id":18446744073709551615})",
        R"({"id":18446744073709551616})",
        R"({"id":-9223372036854775809})",
        R"({"id":-0})",
        R"({"id":007})",
        R"({"id":1.5})",
        R"({"id":1e3})",
        R"({"id":1E+3})",
        R"({"id":-})",
        R"({"id":0.5,"params":{"value":-1.25e-3}})",
        R"({"id":-0.0,"params":{"value":0.1}})",
        R"({"id":1E+3,"params":{"value":2e-2}})",
        R"({"id":123456789012345678.25})",
        R"({"id":1e400})",
        R"({"id":1e-400})",
        R"({"id":2.})",
        R"({"id":.5})",
        R"({"id":1.e3})",
        R"({"id":01.5})",
        R"({"id":1e})",
        R"({"id":1e+})",
        R"({"id":0.30000000000000004})",
        R"({"id":"\u0041\"\\"})",
        R"({"id":"caf\u00e9"})",
        "{\"id\":\"caf\xc3\xa9\"}",
        "{\"id\":\"\xff\"}",
        "{\"id\":\"a\x01\"}",
        "{\"id\":\"\x7f/\"}",
        R"({"id":{"a":1}})",
        R"({"id":[1,2]})",
        R"({"id":1,"id":2})",
        R"({"method":"a","method":"b"})",
        R"({"params":{"a":{"b":1}}})",
        R"({"params":{"value":[1,"a"]}})",
        R"({"params":{"k":1,"k":2}})",
        R"({"id":1,})",
        R"({"id":1 "x":2})",
        R"({"id":tru})",
        R"({"id":truex})",
        R"({"id":nul})",
        R"({"id":1}x)",
        R"({"id":1} )",
        R"({"id":1}})",
        R"({"id":1)",
        R"({"id")",
        R"({"id":"open)",
        R"({id:1})",
        R"([{"id":1}])",
        R"("text")",
        "",
        "  ",
        R"({"a":1,"b":"2","c":true,"d":false,"e":null,"f":{"g":-3,"h":"i"}})",
    };
    for (const std::string& text : texts)
        expectParsedAsTheLibraryParses(text);
}

// Requests put together at random from the pieces above (a fixed seed, so every run reads the same
// texts): whatever the mix, the same reading.
TEST(JsonRpcRequestParse, RequestsMixedAtRandomReadAsTheLibraryReadsThem) {
    const std::vector<std::string> keys = {"\"id\"", "\"method\"", "\"params\"", "\"key\"", "\"value\"", "\"\"",
                                           "\"caf\xc3\xa9\"", "\"a\\\"b\""};
    const std::vector<std::string> scalars = {"1",     "0",    "-7",  "123456789012345678", "1234567890123456789",
                                              "-0",    "1.25", "2e2", "-0.5e-7", "0.1", "1e999", "true",               "false",
                                              "null",  "\"\"", "\"x y\"", "\"\\n\"",        "\"\xe2\x82\xac\"",
                                              "[]",    "[1]",  "{}",  "tru",                "\"open"};
    const std::vector<std::string> spaces = {"", "", " ", "\n\t", "\r"};
    std::mt19937 random(20261216);
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int i = 0; i < 3000; ++i) {
        std::string text = pick(spaces) + "{";
        const int members = static_cast<int>(random() % 5);
        for (int m = 0; m < members; ++m) {
            if (m > 0)
                text += pick(spaces) + ",";
            text += pick(spaces) + pick(keys) + pick(spaces) + ":" + pick(spaces);
            if (random() % 3 == 0) {
                text += "{";
                const int inner = static_cast<int>(random() % 4);
                for (int n = 0; n < inner; ++n)
                    text += (n > 0 ? "," : "") + pick(keys) + ":" + pick(scalars) + pick(spaces);
                text += "}";
            } else {
                text += pick(scalars);
            }
        }
        text += pick(spaces) + "}" + pick(spaces);
        if (random() % 20 == 0)
            text.resize(random() % text.size());
        expectParsedAsTheLibraryParses(text);
    }
}

} // namespace
} // namespace zentrova
