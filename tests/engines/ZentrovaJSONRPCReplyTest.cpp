/*
 * Compares ZentrovaJSONRPCReply::write with a reference text built through ZVAnyMap, for every
 * pairing of a table of replies with a table of ids. Both sides run through outcome, which turns
 * an exception into text, so conversions that fail are compared like those that succeed. The last
 * test pins a few replies as literal text, independent of the reference.
 */
#include <zentrova/engines/ZentrovaJSONRPCReply.h>

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// How replies were written before they were written piece by piece: the map {"jsonrpc", "result"
// or "error"} as JSON text, the id spliced in before "jsonrpc".
std::string throughTheMap(const ZentrovaJSONRPCReply& reply, const std::optional<std::string>& idText) {
    // The map writes its keys sorted: "error", "jsonrpc", "result". An "id" belongs between the
    // first two, so inserting it right before "jsonrpc" gives the same order as if it had been a
    // key.
    ZVAnyMap map{{"jsonrpc", ZVAny("2.0")}};
    if (reply.result)
        map.set("result", *reply.result);
    else
        map.set("error", ZVAny(ZVAnyMap{{"code", ZVAny(reply.code)}, {"message", ZVAny(reply.message)}}));
    std::string text = ZVAnyMap::mapToJson(map);
    // The search cannot stop inside an error message that quotes a request, because quotes within
    // a JSON string are escaped there. The id goes in as raw text, so a 30-digit number keeps all
    // its digits, which a conversion to a number type would not ensure.
    if (idText && reply.echoId)
        text.insert(text.find("\"jsonrpc\":\"2.0\""), "\"id\":" + *idText + ",");
    return text;
}

// The reply text, or the failure's message prefixed by "throws: ".
template <typename Write> std::string outcome(Write write) {
    try {
        return write();
    } catch (const std::exception& e) {
        // The prefix keeps a failure from passing for a written reply, and the message behind it
        // makes both sides fail for the same reason.
        return std::string("throws: ") + e.what();
    }
}

TEST(ZentrovaJSONRPCReply, WritesWhatTheMapWroteForEveryKindOfReplyAndId) {
    // Its address goes into one of the replies below. It is declared before them so that it
    // outlives them.
    float sample = 0.0f;
    // The table takes integers at the ends of their ranges, floating-point values with special
    // forms (-0.0, NaN, infinity), control characters and multi-byte UTF-8. No expected text
    // stands beside an entry: whatever the map gives, a failure included, is what write must give.
    const std::vector<ZentrovaJSONRPCReply> replies = {
        ZentrovaJSONRPCReply::success(ZVAny()),
        ZentrovaJSONRPCReply::success(ZVAny(false)),
        ZentrovaJSONRPCReply::success(ZVAny(0)),
        ZentrovaJSONRPCReply::success(ZVAny(std::numeric_limits<int>::min())),
        ZentrovaJSONRPCReply::success(ZVAny(std::numeric_limits<unsigned int>::max())),
        ZentrovaJSONRPCReply::success(ZVAny(std::numeric_limits<long long>::min())),
        ZentrovaJSONRPCReply::success(ZVAny(std::numeric_limits<unsigned long long>::max())),
        ZentrovaJSONRPCReply::success(ZVAny(0.5f)),
        ZentrovaJSONRPCReply::success(ZVAny(0.1f)),
        ZentrovaJSONRPCReply::success(ZVAny(-1e-7)),
        ZentrovaJSONRPCReply::success(ZVAny(1e21)),
        ZentrovaJSONRPCReply::success(ZVAny(123456789.0)),
        ZentrovaJSONRPCReply::success(ZVAny(-0.0)),
        ZentrovaJSONRPCReply::success(ZVAny(std::nan(""))),
        ZentrovaJSONRPCReply::success(ZVAny(-std::numeric_limits<float>::infinity())),
        ZentrovaJSONRPCReply::success(ZVAny("")),
        ZentrovaJSONRPCReply::success(ZVAny("plain text ~\x7f")),
        ZentrovaJSONRPCReply::success(ZVAny("quote\" back\\slash / tab\t nl\n cr\r bs\b ff\f \x01\x1f")),
        ZentrovaJSONRPCReply::success(ZVAny("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5")),
        ZentrovaJSONRPCReply::success(ZVAny(&sample)),
        ZentrovaJSONRPCReply::success(ZVAny(ZVAnyVector())),
        ZentrovaJSONRPCReply::success(ZVAny(ZVAnyMap())),
        ZentrovaJSONRPCReply::success(
            ZVAny(ZVAnyMap{{"b", ZVAny(ZVAnyVector{1, "x", 0.25f})}, {"a", ZVAny()}, {"B", ZVAny(true)}})),
        ZentrovaJSONRPCReply::failure(-32601, "Unknown method: nope"),
        ZentrovaJSONRPCReply::failure(-32000, ""),
        ZentrovaJSONRPCReply::failure(-32000, "Could not find object with URI: \"a\\b\"\n\x02 \xc3\xa9"),
        ZentrovaJSONRPCReply::failure(-32700, "Error processing command: {\"jsonrpc\":\"2.0\"", false),
        ZentrovaJSONRPCReply::failure(0, "zero", true),
        // Failures of the conversion: a function, an empty vector element, text that is no UTF-8.
        ZentrovaJSONRPCReply::success(ZVAny([] { return ZVAny(); })),
        ZentrovaJSONRPCReply::success(ZVAny(ZVAnyVector{ZVAny()})),
        ZentrovaJSONRPCReply::success(ZVAny("ab\xff")),
        ZentrovaJSONRPCReply::success(ZVAny(ZVAnyMap{{"k", ZVAny("\xc3")}})),
        ZentrovaJSONRPCReply::failure(-32700, "Error processing command: \x80"),
    };
    // Each id is JSON text as it stood in the request, so a string id carries its own quotes and
    // escapes. std::nullopt means the request had no id, while "null" is an id that is present and
    // must be echoed.
    const std::vector<std::optional<std::string>> ids = {
        std::nullopt, "1", "-4", "0.1", "123456789012345678901234567890", R"("abc\"d")", "null", "true",
        R"({"a":[1,{}]})", "[]"};
    for (const ZentrovaJSONRPCReply& reply : replies) {
        for (const std::optional<std::string>& id : ids) {
            const std::string expected = outcome([&] { return throughTheMap(reply, id); });
            // The same reply is written once for each id, so write must not use up or change what
            // the reply holds.
            EXPECT_EQ(outcome([&] { return reply.write(id); }), expected) << expected;
        }
    }
}

TEST(ZentrovaJSONRPCReply, PutsTheIdBetweenErrorAndJsonrpc) {
    EXPECT_EQ(ZentrovaJSONRPCReply::failure(-32601, "Unknown method: x").write("7"),
              R"({"error":{"code":-32601,"message":"Unknown method: x"},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(ZentrovaJSONRPCReply::success(ZVAny(0.5f)).write(R"("a")"), R"({"id":"a","jsonrpc":"2.0","result":0.5})");
    // The last argument of failure is echoId. When it is false the id handed to write is dropped,
    // even though there is one.
    EXPECT_EQ(ZentrovaJSONRPCReply::failure(-32700, "bad", false).write("7"),
              R"({"error":{"code":-32700,"message":"bad"},"jsonrpc":"2.0"})");
}

} // namespace
