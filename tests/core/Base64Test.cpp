#include <zentrova/core/Base64.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zentrova::base64 {
namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// The test vectors of RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Base64::encode(std::string(v.plain)), v.encoded) << v.plain;
        EXPECT_EQ(Base64::encode(bytesOf(v.plain)), v.encoded) << v.plain;
        EXPECT_EQ(Base64::decode(v.encoded), bytesOf(v.plain)) << v.encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<uint8_t>(255 - i));
    for (size_t cut = 253; cut <= 256; ++cut) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        const std::string text = Base64::encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
        EXPECT_EQ(Base64::decode(text), part) << "length " << cut;
    }
}

TEST(Base64, UsesTheStandardAlphabetForTheLastTwoDigits) {
    EXPECT_EQ(Base64::encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(Base64::decode("+/+/"), (std::vector<uint8_t>{0xFB, 0xFF, 0xBF}));
}

TEST(Base64, RefusesMalformedText) {
    const char* malformed[] = {
        "Zm9",       // not a multiple of four
        "Zm9vY",     // not a multiple of four
        "Zg",        // padding left off
        "Zm9v\n",    // line break
        "Zm 9v",     // blank inside a group
        "Zm9v YmFy", // blank between groups
        "Zm-_",      // URL-safe alphabet
        "Z===",      // three padding characters
        "====",      // nothing but padding
        "Zg==Zm9v",  // padding before the end
        "Zm=v",      // padding inside the last group
    };
    for (const char* text : malformed) {
        try {
            Base64::decode(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to decode Base64 string.");
        }
    }
}

TEST(Base64, RefusesAnEmbeddedZeroByte) {
    EXPECT_THROW(Base64::decode(std::string("Zm\0v", 4)), std::runtime_error);
}

} // namespace
} // namespace zentrova::base64
