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
    EXPECT_EQ(generateAcceptKey("").size(), 28u);
}

TEST(HandshakeKeys, NoncesAreSixteenBytesInBase64AndFreshEachTime) {
    std::mt19937 first(1);
    std::mt19937 second(2);
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        for (std::mt19937* generator : {&first, &second}) {
            const std::string nonce = generateNonce(*generator);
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

} // namespace
} // namespace zentrova::websocket
