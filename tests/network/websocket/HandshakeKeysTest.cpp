/*
 * Checks the key helpers of the WebSocket handshake: deriving the accept value from a key, making
 * a fresh nonce, and judging whether a received key is well formed. Generator and validator are
 * also run against each other, so a nonce the validator refuses fails here.
 */
#include <zentrova/network/websocket/HandshakeKeys.h>

#include <zentrova/core/Base64.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zentrova::websocket {
namespace {

TEST(HandshakeKeys, AcceptKeyOfTheProtocolsSampleKey) {
    EXPECT_EQ(generateAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HandshakeKeys, AcceptKeyTakesTheKeyExactlyAsReceived) {
    const std::string plain = generateAcceptKey("dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_NE(generateAcceptKey(" dGhlIHNhbXBsZSBub25jZQ=="), plain);
    EXPECT_NE(generateAcceptKey("dGhlIHNhbXBsZSBub25jZQ== "), plain);
    // The accept value is the Base64 of a 20-byte SHA-1 digest, so it has 28 characters even for
    // an empty key.
    EXPECT_EQ(generateAcceptKey("").size(), 28u);
}

TEST(HandshakeKeys, NoncesAreSixteenBytesInBase64AndFreshEachTime) {
    std::mt19937 first(1);
    std::mt19937 second(2);
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        for (std::mt19937* generator : {&first, &second}) {
            const std::string nonce = generateNonce(*generator);
            // Sixteen bytes make five full groups of three and one byte over: 5 * 4 + 4 = 24
            // characters, the last two being padding.
            EXPECT_EQ(nonce.size(), 24u);
            EXPECT_EQ(base64::Base64::decode(nonce).size(), 16u);
            seen.insert(nonce);
        }
    }
    EXPECT_EQ(seen.size(), 8u);

    // The generator alone decides: the same seed gives the same key.
    std::mt19937 a(7);
    std::mt19937 b(7);
    EXPECT_EQ(generateNonce(a), generateNonce(b));
}

TEST(HandshakeKeys, AValidKeyIsTheBase64OfSixteenBytesAndEveryNonceIsOne) {
    // Length alone does not decide: the key ending in "ZXM=" also has 24 characters but holds 17
    // bytes. Before "==" the last character carries only two data bits, so its low four must be
    // zero: Q (16) passes, R (17) does not.
    const struct {
        const char* key;
        bool valid;
    } cases[] = {
        {"dGhlIHNhbXBsZSBub25jZQ==", true},  {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"/////////////////////w==", true},   {"+++++++++++++++++++++g==", true},
        {"", false},                          {"x", false},
        {"dGhlIHNhbXBsZSBub25jZQ=", false},   {"dGhlIHNhbXBsZSBub25jZQ===", false},
        {"dGhlIHNhbXBsZSBub25jZXM=", false},  {"dGhlIHNhbXBsZSBub25jZR==", false},
        {"dGhlIHNhbXBsZSBub25jZ-==", false},  {"dGhlIHNhbXBsZSBub25jZQ== ", false},
        {" dGhlIHNhbXBsZSBub25jZQ==", false}, {"dGhlIHNhbXBsZSBub25jZQ==\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidHandshakeKey(c.key), c.valid) << c.key;
    std::mt19937 generator(11);
    for (int i = 0; i < 64; ++i) {
        const std::string nonce = generateNonce(generator);
        EXPECT_TRUE(isValidHandshakeKey(nonce)) << nonce;
    }
}

} // namespace
} // namespace zentrova::websocket
