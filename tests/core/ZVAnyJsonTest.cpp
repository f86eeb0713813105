/*
 * Checks the conversion between JSON text and trees of ZVAny values in both directions, mostly by
 * reading a text, looking at the stored types and writing the result back. The object and array
 * converters, which work on parsed nodes, and the single-entry writers are held to the output and
 * error messages of the whole-map route. Malformed text surfaces as the JSON library's own
 * exceptions, while unsupported values and too deep nesting surface as std::invalid_argument. Both
 * directions share the limit kMaxJsonDepth, and the tests build their deep inputs from it, so they
 * follow it if it changes.
 */
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyJson.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace zentrova {
namespace {

using json = nlohmann::json;

// Puts `depth` copies of `open` before `inner` and as many of `close` after it, so nested(2, "[",
// "]", "1") gives "[[1]]". An empty `inner` leaves the innermost container empty, which is valid
// JSON for brackets but not for an opener that ends in a key.
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// The empty array is the one array taken for a map, and white space in or around it does not
// matter. A map that holds nothing is written as an object, so "null" and "[]" do not survive a
// round trip.
TEST(ZVAnyJson, ReadsObjectsNullAndEmptyArraysAsMaps) {
    EXPECT_TRUE(ZVAnyMap::jsonToMap("{}").empty());
    EXPECT_TRUE(ZVAnyMap::jsonToMap("null").empty());
    EXPECT_TRUE(ZVAnyMap::jsonToMap(" [ ] ").empty());
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{}), "{}");
    // The constructor that takes text reads it as JSON, as jsonToMap does.
    EXPECT_EQ(ZVAnyMap("{\"a\":1}").get<int>("a"), 1);
}

// Two kinds of refusal are kept apart: valid JSON of the wrong shape, and text that does not parse
// at all.
TEST(ZVAnyJson, RefusesTextThatIsNotOneObject) {
    for (const char* text : {"[1]", "5", "\"text\"", "true"}) {
        try {
            ZVAnyMap::jsonToMap(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const json::invalid_iterator& e) {
            // 207 is the JSON library's id for asking an iterator for its key when it does not run
            // over an object. Callers that catch this exception would miss a refusal of another
            // type.
            EXPECT_EQ(e.id, 207) << text;
        }
    }
    // Nothing may follow the first object, not even a second one, and neither comments nor single
    // quotes are accepted as extensions.
    for (const char* text : {"", "{", "{} x", "{}{}", "{\"a\":1 /* c */}", "{'a':1}"})
        EXPECT_THROW(ZVAnyMap::jsonToMap(text), json::parse_error) << text;
    EXPECT_THROW(ZVAnyMap(std::string("[1]")), json::invalid_iterator);
}

// One number and the type it must be readable as. The loop looks at isUnsigned first, then at
// asLong, and takes a zero asLong to mean that the number is an int. A new row for a 64-bit value
// therefore has to fill asLong or set isUnsigned, or it is checked as an int.
struct IntegerCase {
    const char* text;
    ZVAnyType kind;
    int asInt;        // when it reads as an int
    long long asLong; // when it reads as a long long
    bool isUnsigned;  // reads as unsigned long long
};

// Inside the 32-bit range JSON integers are ints; outside it they keep their value as 64-bit
// numbers instead of wrapping, and typed 32-bit lookups refuse them.
TEST(ZVAnyJson, ReadsIntegersWithoutWrapping) {
    const IntegerCase cases[] = {
        {"0", ZVAnyType::Integer, 0, 0, false},
        {"-7", ZVAnyType::Integer, -7, 0, false},
        {"2147483647", ZVAnyType::Integer, 2147483647, 0, false},
        {"-2147483648", ZVAnyType::Integer, -2147483647 - 1, 0, false},
        {"2147483648", ZVAnyType::Integer, 0, 2147483648LL, false},
        {"4294967295", ZVAnyType::Integer, 0, 4294967295LL, false},
        {"3000000000", ZVAnyType::Integer, 0, 3000000000LL, false},
        {"-2147483649", ZVAnyType::Integer, 0, -2147483649LL, false},
        {"4294967296", ZVAnyType::Integer, 0, 4294967296LL, false},
        {"-9223372036854775808", ZVAnyType::Integer, 0, -9223372036854775807LL - 1, false},
        {"9223372036854775807", ZVAnyType::Integer, 0, 9223372036854775807LL, false},
        {"9223372036854775808", ZVAnyType::Integer, 0, 0, true},
        {"18446744073709551615", ZVAnyType::Integer, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = std::string("{\"a\":") + c.text + "}";
        const ZVAnyMap map = ZVAnyMap::jsonToMap(text);
        const ZVAny& a = map["a"];
        EXPECT_EQ(a.type(), c.kind);
        // The kind is Integer for each row, whatever the width, so the C++ type held inside is
        // what tells an int from a wider number.
        const bool isInt = a.toAny().type() == typeid(int);
        // 9223372036854775808 is one more than a long long holds, so such rows are compared as
        // decimal text and leave asLong at zero.
        if (c.isUnsigned) {
            EXPECT_EQ(std::to_string(ZVAny::convert<unsigned long long>(a)), c.text);
        } else if (c.asLong != 0) {
            EXPECT_EQ(ZVAny::convert<long long>(a), c.asLong);
        } else {
            ASSERT_TRUE(isInt);
            EXPECT_EQ(ZVAny::convert<int>(a), c.asInt);
        }
        // 3000000000 would fit an unsigned int, yet that lookup refuses it too: a number stored in
        // 64 bits is not narrowed by either 32-bit lookup.
        if (!isInt) {
            EXPECT_THROW(map.get<int>("a"), std::invalid_argument);
            EXPECT_THROW(map.get<unsigned int>("a"), std::invalid_argument);
        }
        // The exact text comes back, so no digit or sign is lost on the way in or out.
        EXPECT_EQ(ZVAnyMap::mapToJson(map), text);
    }
}

TEST(ZVAnyJson, NarrowsFloatingPointNumbersToFloat) {
    const ZVAnyMap map = ZVAnyMap::jsonToMap(R"({"a":0.1,"b":1.0,"c":1,"d":1e40,"e":1e3,"f":-2.5e-3})");
    EXPECT_EQ(map["a"].type(), ZVAnyType::Float);
    EXPECT_EQ(map["b"].type(), ZVAnyType::Float);
    EXPECT_EQ(map["c"].type(), ZVAnyType::Integer);
    EXPECT_EQ(map["e"].type(), ZVAnyType::Float);
    // 1e40 is beyond the largest float, about 3.4e38, so it becomes infinity. JSON has no number
    // for that, and it is written as null below.
    EXPECT_TRUE(std::isinf(ZVAny::convert<float>(map["d"])));
    EXPECT_EQ(ZVAny::convert<float>(map["f"]), -2.5e-3f);
    EXPECT_EQ(ZVAnyMap::mapToJson(map),
              R"({"a":0.10000000149011612,"b":1.0,"c":1,"d":null,"e":1000.0,"f":-0.0024999999441206455})");
}

// A null element keeps its place as an Empty value, so the indexes here are those of the text and
// the size is 5, not 4.
TEST(ZVAnyJson, ReadsArraysElementByElement) {
    const ZVAnyMap map = ZVAnyMap::jsonToMap(R"({"b":1,"a":[true,null,"x",[2],{"k":"v"}]})");
    const auto a = map.get<ZVAnyVector>("a");
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].type(), ZVAnyType::Bool);
    EXPECT_EQ(a[1].type(), ZVAnyType::Empty);
    EXPECT_EQ(ZVAny::convert<std::string>(a[2]), "x");
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(a[3]).size(), 1u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(a[4]).get<std::string>("k"), "v");
}

// The reader accepts a null inside an array but the writer refuses it, so a document that was read
// without error cannot always be written back.
TEST(ZVAnyJson, EmptyValuesAreNullUnderKeysButRefusedInVectors) {
    const ZVAnyMap withEmptyEntry{{"e", ZVAny()}};
    EXPECT_EQ(ZVAnyMap::mapToJson(withEmptyEntry), R"({"e":null})");
    // A value made from a float array has no JSON form either, and under a key it becomes null
    // instead of an error.
    float samples[1] = {};
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{{"p", ZVAny(samples)}}), R"({"p":null})");

    const ZVAnyMap read = ZVAnyMap::jsonToMap(R"({"b":1,"a":[true,null,"x"]})");
    try {
        ZVAnyMap::mapToJson(read);
        ADD_FAILURE() << "an empty vector element was written";
    } catch (const std::invalid_argument& e) {
        // rfind with position 0 tests for a prefix. Only the text around the type's name is
        // compared, so the name itself may be spelled in any way.
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("Unsupported value type '", 0), 0u) << m;
        EXPECT_NE(m.find("' in vector"), std::string::npos) << m;
    }
}

// Each value has to keep its width and sign in both kinds of container. As a signed 32-bit number,
// 4000000000u would come out as -294967296.
TEST(ZVAnyJson, WritesSixtyFourBitIntegersUnderKeysAndInVectors) {
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{{"n", 5000000000LL}}), R"({"n":5000000000})");
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{{"n", 18446744073709551615ULL}}), R"({"n":18446744073709551615})");
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{{"v", ZVAnyVector{5000000000LL, -1, 4000000000u}}}),
              R"({"v":[5000000000,-1,4000000000]})");
    // Both numbers lie outside the int range, one on each side, so the vector elements are read as
    // 64-bit values before they are written.
    const std::string text = R"({"v":[3000000000,-2147483649]})";
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap::jsonToMap(text)), text);
}

// A function is refused under a key, where an Empty value would be written as null.
TEST(ZVAnyJson, FunctionValuesNameTheirKey) {
    const ZVAnyMap map{{"f", ZVAny([] { return ZVAny(); })}};
    try {
        ZVAnyMap::mapToJson(map);
        ADD_FAILURE() << "a function was written";
    } catch (const std::invalid_argument& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("Unsupported value type '", 0), 0u) << m;
        // The last 12 characters are the closing quote of the type's name, " for key: " and the
        // one-letter key. A longer key needs a larger count.
        EXPECT_EQ(m.substr(m.size() - 12), "' for key: f") << m;
    }
    // The innermost container names the failure.
    const ZVAnyMap inVector{{"v", ZVAnyVector{ZVAnyMap{{"g", ZVAny([] { return ZVAny(); })}}}}};
    try {
        ZVAnyMap::mapToJson(inVector);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        // The function sits under "g", in a map, in a vector, under "v". The message has to name
        // "g", the key nearest to the fault.
        EXPECT_NE(std::string(e.what()).find("' for key: g"), std::string::npos) << e.what();
    }
}

// Keys are sorted by byte value, not by the order they were given in, so "B" (0x42) precedes "a"
// (0x61), and the nested map is sorted too. The two bytes of the accented letter pass through
// unchanged, while quotes, backslashes and control characters are escaped.
TEST(ZVAnyJson, WritesCompactTextInByteOrderWithRawUtf8) {
    const ZVAnyMap map{{"b", 1},
                       {"a", "caf\xc3\xa9"},
                       {"B", ZVAnyMap{{"z", true}, {"y", 2.5}}},
                       {"q", "\"\\\n\x01"}};
    EXPECT_EQ(ZVAnyMap::mapToJson(map),
              "{\"B\":{\"y\":2.5,\"z\":true},\"a\":\"caf\xc3\xa9\",\"b\":1,\"q\":\"\\\"\\\\\\n\\u0001\"}");
}

// The byte 0xff occurs nowhere in UTF-8. The map accepts it as text, and the failure comes only on
// writing, as the library's type_error.
TEST(ZVAnyJson, RefusesTextThatIsNotUtf8) {
    const ZVAnyMap map{{"bad", "\xff"}};
    EXPECT_THROW(ZVAnyMap::mapToJson(map), json::type_error);
}

// The text returns unchanged only because its keys are already in byte order, it has no spaces,
// and 0.5 is exact as a float. A gain of 0.1 or an unsorted key would break the comparison without
// any error in the conversion.
TEST(ZVAnyJson, RoundTripsADocument) {
    const std::string text =
        R"({"graph":{"connections":[{"from":"in","to":"gain"}],"nodes":[{"gain":0.5,"id":"gain","muted":false}]},"n":null})";
    EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap::jsonToMap(text)), text);
}

// Containers count as levels and the scalar inside them does not. The outer object is the first
// level, so the array form adds only limit - 1 brackets: with a limit of 3, {"a":[[]]} would be
// the deepest text allowed.
TEST(ZVAnyJson, ReadingStopsAtTheNestingLimit) {
    const int limit = kMaxJsonDepth;
    EXPECT_NO_THROW(ZVAnyMap::jsonToMap(nested(limit, "{\"a\":", "}", "1")));
    EXPECT_NO_THROW(ZVAnyMap::jsonToMap("{\"a\":" + nested(limit - 1, "[", "]", "") + "}"));
    // One level too many checks the exact edge, and 100000 checks that extreme depth also ends in
    // this exception instead of exhausting the stack.
    for (int depth : {limit + 1, 100000}) {
        try {
            ZVAnyMap::jsonToMap(nested(depth, "{\"a\":", "}", "1"));
            ADD_FAILURE() << depth << " levels were read";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "JSON nesting too deep");
        }
        EXPECT_THROW(ZVAnyMap::jsonToMap("{\"a\":" + nested(depth - 1, "[", "]", "") + "}"), std::invalid_argument);
    }
}

TEST(ZVAnyJson, WritingStopsAtTheNestingLimit) {
    // Reading builds the deepest allowed values cheaply; one more level is added by hand.
    const ZVAnyMap deepest = ZVAnyMap::jsonToMap(nested(kMaxJsonDepth, "{\"m\":", "}", "1"));
    EXPECT_NO_THROW(ZVAnyMap::mapToJson(deepest));
    try {
        // The extra map makes kMaxJsonDepth + 1 levels, which no text could have produced through
        // the reader.
        ZVAnyMap::mapToJson(ZVAnyMap{{"m", deepest}});
        ADD_FAILURE() << "too deep a map was written";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "JSON nesting too deep");
    }
    // An entry written on its own stops where it would in its top-level map.
    ZVAnyMap top = deepest;
    std::string entry;
    // appendEntryJson writes the value alone, without key or outer braces, but still counts the
    // map it belongs to. So top["m"], one level short of the limit, passes, while the full
    // `deepest` below is refused as an entry.
    EXPECT_NO_THROW(appendEntryJson(entry, "m", top["m"]));
    EXPECT_EQ("{\"m\":" + entry + "}", ZVAnyMap::mapToJson(deepest));
    try {
        std::string tooDeep;
        appendEntryJson(tooDeep, "m", ZVAny(deepest));
        ADD_FAILURE() << "too deep an entry was written";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "JSON nesting too deep");
    }
    // Holds kMaxJsonDepth - 1 levels of vector. One vector around it reaches the limit exactly,
    // and a map and a vector, or two vectors, go one past it.
    const ZVAnyVector deepVector =
        ZVAnyMap::jsonToMap("{\"v\":" + nested(kMaxJsonDepth - 1, "[", "]", "1") + "}").get<ZVAnyVector>("v");
    EXPECT_NO_THROW(vectorToJsonInternal(ZVAnyVector{1, deepVector}));
    EXPECT_THROW(ZVAnyMap::mapToJson(ZVAnyMap{{"v", ZVAnyVector{deepVector}}}), std::invalid_argument);
    EXPECT_THROW(vectorToJsonInternal(ZVAnyVector{ZVAnyVector{deepVector}}), std::invalid_argument);
}

// These forms start from or end in parsed nodes, without text in between. The results are compared
// as JSON values, so key order and spacing play no part here.
TEST(ZVAnyJson, ConvertsDocumentNodesDirectly) {
    const json doc = json::parse(R"({"a":[1,"x"]})");
    EXPECT_EQ(jsonToVectorInternal(doc["a"]).size(), 2u);
    EXPECT_EQ(jsonToMapInternal(doc).get<ZVAnyVector>("a").size(), 2u);
    EXPECT_EQ(mapToJsonInternal(ZVAnyMap{{"k", 1}}), json::parse(R"({"k":1})"));
    EXPECT_EQ(vectorToJsonInternal(ZVAnyVector{1, "x"}), json::parse(R"([1,"x"])"));
}

// The single-entry forms give exactly what the whole-map forms give for that entry.
TEST(ZVAnyJson, SingleEntriesMatchTheirMapForms) {
    float sample = 0.0f;
    const ZVAny values[] = {ZVAny(),
                            ZVAny(true),
                            ZVAny(-7),
                            ZVAny(7u),
                            ZVAny(static_cast<long long>(-3000000000LL)),
                            ZVAny(static_cast<unsigned long long>(18000000000000000000ULL)),
                            ZVAny(0.1f),
                            ZVAny(1e300),
                            ZVAny(std::nanf("")),
                            ZVAny(-INFINITY),
                            ZVAny(-0.0),
                            ZVAny(1e21),
                            ZVAny(-1e-7f),
                            ZVAny(123456789.0),
                            ZVAny(16777217.0f),
                            ZVAny(""),
                            ZVAny("plain ~\x7f \"quoted\" back\\slash"),
                            ZVAny("\"\\"),
                            ZVAny("\\\\\"x\"\""),
                            ZVAny("t\"e\u00e9\t\x01"),
                            ZVAny(&sample),
                            ZVAny(ZVAnyVector{1, "x"}),
                            ZVAny(ZVAnyMap{{"b", 1}, {"a", ZVAnyMap{{"c", ZVAny()}}}}),
                            ZVAny(ZVAnyMap{}),
                            ZVAny(ZVAnyMap{{"\u00e9\"q", "v"}, {"B", ZVAnyVector{1, "y"}}, {"", 0.5f},
                                           {"n", ZVAnyMap{{"m", ZVAnyMap{}}, {"t", true}}}})};
    // The reference is the library's own dump of the entry taken from a whole map. The node form
    // and the appended text must both equal it byte for byte, including the digits of floats, the
    // sign of -0.0 and the null written for NaN and infinity.
    for (const ZVAny& value : values) {
        const json whole = mapToJsonInternal(ZVAnyMap{{"result", value}});
        EXPECT_EQ(entryToJsonInternal("result", value).dump(), whole["result"].dump());
        // Starting from "x" shows that the text is added to what the string already holds and does
        // not replace it.
        std::string appended = "x";
        appendEntryJson(appended, "result", value);
        EXPECT_EQ(appended, "x" + whole["result"].dump());
    }
    for (const ZVAny& bad : {ZVAny([] { return ZVAny(); }), ZVAny(ZVAnyVector{ZVAny()}),
                             ZVAny(ZVAnyMap{{"a", 1}, {"inner", ZVAny([] { return ZVAny(); })}})}) {
        // The messages stay empty when nothing is thrown. The check that entryMessage is not empty
        // therefore matters: without it, three calls that all succeeded would count as equal.
        std::string wholeMessage, entryMessage;
        try {
            mapToJsonInternal(ZVAnyMap{{"result", bad}});
        } catch (const std::invalid_argument& e) {
            wholeMessage = e.what();
        }
        try {
            entryToJsonInternal("result", bad);
        } catch (const std::invalid_argument& e) {
            entryMessage = e.what();
        }
        EXPECT_FALSE(entryMessage.empty());
        EXPECT_EQ(entryMessage, wholeMessage);
        std::string appended;
        std::string appendedMessage;
        try {
            appendEntryJson(appended, "result", bad);
        } catch (const std::invalid_argument& e) {
            appendedMessage = e.what();
        }
        EXPECT_EQ(appendedMessage, wholeMessage);
    }
    // Text that is not UTF-8 fails as the library's strict dump fails, with its message.
    for (const char* text : {"ab\xff", "\xc3", "ok \xe2\x82"}) {
        // The texts cover a byte that can start no character, a lead byte with nothing after it,
        // and a three-byte character cut after two. On a throw the message replaces whatever was
        // appended before the bad byte. Without a throw, `appended` would keep the text and differ
        // from `dumped`.
        std::string dumped, appended;
        try {
            json(text).dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const json::type_error& e) {
            dumped = e.what();
        }
        try {
            appendJsonText(appended, text);
        } catch (const json::type_error& e) {
            appended = e.what();
        }
        EXPECT_FALSE(dumped.empty());
        EXPECT_EQ(appended, dumped);
    }

    // jsonToValueInternal accepts scalars and arrays on their own, which jsonToMap refuses, so the
    // other side wraps the same text under a key.
    for (const char* text : {"null", "false", "-2147483649", "3000000000", "18446744073709551615", "0.1", "1e39",
                             "\"s\"", "[1,[2.5,\"n\"]]", R"({"z":{},"a":[]})"}) {
        const ZVAny read = jsonToValueInternal(json::parse(text));
        const ZVAnyMap whole = ZVAnyMap::jsonToMap(std::string("{\"k\":") + text + "}");
        EXPECT_EQ(read.type(), whole["k"].type()) << text;
        // The kind alone cannot tell a 64-bit integer from an int, so the written values are
        // compared as well.
        EXPECT_EQ(ZVAnyMap::mapToJson(ZVAnyMap{{"k", read}}), ZVAnyMap::mapToJson(whole)) << text;
    }
}

// The look before a reply is made never counts more than its text takes: texts, keys, quotes and
// separators exactly, at least a byte for any other scalar, however deep or wide the value.
TEST(ZVAnyJson, TextBytesAtLeastNeverExceedsTheText) {
    const std::string id(1000, 'i');
    // `exact` asks for a count equal to the text's length. Without it, the count may be anything
    // from 1 up to that length, as for numbers, whose digits are not predicted, and for texts with
    // escapes: the one below has 16 bytes but takes 21 when written.
    struct Case {
        ZVAny value;
        bool exact; // texts and containers only
    };
    const Case cases[] = {
        {ZVAny(""), true},
        {ZVAny("plain"), true},
        {ZVAny(ZVAnyVector{}), true},
        {ZVAny(ZVAnyMap{}), true},
        {ZVAny(ZVAnyVector{ZVAny(id), ZVAny(id), ZVAny("")}), true},
        {ZVAny(ZVAnyMap{{"b", "x"}, {"a", ZVAnyMap{{"c", ZVAnyVector{ZVAny("y")}}}}}), true},
        {ZVAny(ZVAnyMap{{"k", ZVAny()}, {"n", 123456}, {"f", 0.125}}), false},
        {ZVAny(ZVAnyVector{true, 7u, -1.5f, ZVAny(static_cast<long long>(-3000000000LL))}), false},
        {ZVAny("needs \"escapes\"\n"), false},
        {ZVAny(1e300), false},
    };
    for (const Case& c : cases) {
        std::string text;
        // Only the value reaches `text`, so the key "result" adds nothing to the length compared.
        appendEntryJson(text, "result", c.value);
        const uint64_t counted = jsonTextBytesAtLeast(c.value);
        EXPECT_LE(counted, text.size()) << text.substr(0, 80);
        if (c.exact)
            EXPECT_EQ(counted, text.size()) << text.substr(0, 80);
        else
            EXPECT_GE(counted, 1u) << text.substr(0, 80);
    }
    // The deepest value the writers take is counted to its bottom; deeper levels are not.
    const ZVAnyMap deepest = ZVAnyMap::jsonToMap(nested(kMaxJsonDepth, "{\"m\":", "}", "\"x\""));
    // Each level takes six bytes, {"m": and }, and the innermost text three, so the count has to
    // be 6 * kMaxJsonDepth + 3.
    EXPECT_EQ(jsonTextBytesAtLeast(ZVAny(deepest)), ZVAnyMap::mapToJson(deepest).size());
    // The writers refuse this value, so there is no text to compare with. The bound of eight bytes
    // a level only shows that the count ends and stays small.
    EXPECT_LE(jsonTextBytesAtLeast(ZVAny(ZVAnyMap{{"m", deepest}})), 8u * (kMaxJsonDepth + 2));
}

} // namespace
} // namespace zentrova
