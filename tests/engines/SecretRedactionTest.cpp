#include <zentrova/engines/SecretRedaction.h>

#include <gtest/gtest.h>

using namespace zentrova;

TEST(SecretRedaction, ReplacesTheSecretAtAnyDepthAndKeepsEverythingElse) {
    const ZVAnyMap command{
        {"method", ZVAny("callAction")},
        {"params", ZVAny(ZVAnyMap{{"objectURI", ZVAny("zentrova")},
                                  {"actionName", ZVAny("initialize")},
                                  {"params", ZVAny(ZVAnyMap{{"appID", ZVAny("app")}, {"appSecret", ZVAny("s3cret")}})},
                                  {"list", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"appSecret", ZVAny(7)}})})}})},
    };
    const std::string json = ZVAnyMap::mapToJson(redactSecrets(command));
    EXPECT_EQ(json.find("s3cret"), std::string::npos) << json;
    EXPECT_EQ(json.find("7"), std::string::npos) << json;
    EXPECT_NE(json.find("\"appSecret\":\"[redacted]\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"appID\":\"app\""), std::string::npos) << json;
    // The original is untouched.
    EXPECT_NE(ZVAnyMap::mapToJson(command).find("s3cret"), std::string::npos);
    EXPECT_EQ(ZVAny::convert<int>(redactSecrets(ZVAny(5))), 5);
}
