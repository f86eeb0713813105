/*
 * Passes nested maps, vectors and plain values through redactSecrets and searches the JSON text of
 * the result, so one string search covers each depth at once. Two further helpers,
 * describeUnparsedCommand and withoutInputExcerpt, are checked on plain text, for input that never
 * became a map. The tests share no state and can run in any order.
 */
#include <zentrova/engines/SecretRedaction.h>

#include <gtest/gtest.h>

using namespace zentrova;

TEST(SecretRedaction, ReplacesTheSecretAtAnyDepthAndKeepsEverythingElse) {
    // The secret sits at two depths: in a map two "params" levels down, and in a map inside a
    // vector. The second one is a number, so redaction must go by the key and not by the value's
    // type.
    const ZVAnyMap command{
        {"method", ZVAny("callAction")},
        {"params", ZVAny(ZVAnyMap{{"objectURI", ZVAny("zentrova")},
                                  {"actionName", ZVAny("initialize")},
                                  {"params", ZVAny(ZVAnyMap{{"appID", ZVAny("app")}, {"appSecret", ZVAny("s3cret")}})},
                                  {"list", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"appSecret", ZVAny(7)}})})}})},
    };
    const std::string json = ZVAnyMap::mapToJson(redactSecrets(command));
    EXPECT_EQ(json.find("s3cret"), std::string::npos) << json;
    // The vector's secret is the only 7 in the command, so a 7 anywhere in the output means it got
    // through. Adding another value with a 7 to the command would break this check.
    EXPECT_EQ(json.find("7"), std::string::npos) << json;
    EXPECT_NE(json.find("\"appSecret\":\"[redacted]\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"appID\":\"app\""), std::string::npos) << json;
    // The original is untouched.
    EXPECT_NE(ZVAnyMap::mapToJson(command).find("s3cret"), std::string::npos);
    EXPECT_EQ(ZVAny::convert<int>(redactSecrets(ZVAny(5))), 5);
}

TEST(SecretRedaction, ASetValueOfTheSecretHidesItsValueOnly) {
    const ZVAnyMap params{{"key", ZVAny("appSecret")}, {"value", ZVAny("s3cret")}, {"objectURI", ZVAny("zentrova")}};
    // Here "appSecret" is the value of "key" and not a key itself, so the two members must be
    // looked at together. mapToJson writes keys in sorted order, which is why "objectURI" comes
    // before "value".
    EXPECT_EQ(ZVAnyMap::mapToJson(redactSecrets(params)),
              R"({"key":"appSecret","objectURI":"zentrova","value":"[redacted]"})");
    const ZVAnyMap other{{"key", ZVAny("level")}, {"value", ZVAny(3)}};
    EXPECT_EQ(ZVAnyMap::mapToJson(redactSecrets(other)), R"({"key":"level","value":3})");
}

TEST(SecretRedaction, UnparsedTextIsDescribedByItsLengthAndParserQuotesAreCut) {
    // The length counts the whole text: 1 for the brace, 11 for the quoted key, 1 for the colon
    // and 7 for the open string make 20.
    EXPECT_EQ(describeUnparsedCommand(R"({"appSecret":"s3cret)"), "<unparsed, 20 bytes>");
    struct Case {
        const char* message;
        const char* cut;
    };
    // The cut runs from "; last read:" to the excerpt's closing quote. In the second case the
    // excerpt itself holds a quote, so stopping at the first one would leave b' behind. A message
    // without an excerpt stays as it is.
    const Case cases[] = {
        {"[json.exception.parse_error.101] parse error at line 1, column 21: syntax error while parsing value - "
         "invalid string: missing closing quote; last read: '\"s3cret'",
         "[json.exception.parse_error.101] parse error at line 1, column 21: syntax error while parsing value - "
         "invalid string: missing closing quote"},
        {"syntax error - invalid literal; last read: 'a'b'; expected end of input",
         "syntax error - invalid literal; expected end of input"},
        {"type must be object, but is array", "type must be object, but is array"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutInputExcerpt(c.message), c.cut);
}

TEST(SecretRedaction, CredentialsInURLsAreHiddenInEveryText) {
    // A stream to load, a server to reach: peers give URLs, and some carry a key in the query.
    const ZVAnyMap command{
        {"method", ZVAny("callAction")},
        {"params", ZVAny(ZVAnyMap{{"actionName", ZVAny("load")},
                                  {"params", ZVAny(ZVAnyMap{{"url", ZVAny("http://radio.example/s.mp3?API_KEY=k-77")}})},
                                  {"urls", ZVAny(ZVAnyVector{ZVAny("ws://a.example/?Token=t-88&room=1")})}})},
    };
    const std::string json = ZVAnyMap::mapToJson(redactSecrets(command));
    EXPECT_EQ(json.find("k-77"), std::string::npos) << json;
    EXPECT_EQ(json.find("t-88"), std::string::npos) << json;
    // The parameter names match whatever their case, as API_KEY here and Token below show. The
    // hidden part ends at the next &, so room=1 survives.
    EXPECT_NE(json.find("http://radio.example/s.mp3?API_KEY=[redacted]"), std::string::npos) << json;
    EXPECT_NE(json.find("ws://a.example/?Token=[redacted]&room=1"), std::string::npos) << json;
    EXPECT_EQ(ZVAny::convert<std::string>(redactSecrets(ZVAny("plain text"))), "plain text");
}
