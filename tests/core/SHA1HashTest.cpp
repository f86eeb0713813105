/*
 * Compares SHA-1 digests with known answers, as lowercase hex for plain messages and as Base64 for
 * the WebSocket handshake. The other test hashes a string holding a zero byte.
 */
#include <zentrova/core/Base64.h>
#include <zentrova/core/SHA1Hash.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zentrova::sha1 {
namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminator snprintf writes; %02x keeps the leading zero, so byte 10
    // gives "0a" and 20 bytes give 40 characters.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

struct Vector {
    std::string message;
    const char* digest;
};

TEST(SHA1Hash, MatchesTheFipsExamples) {
    // The 56-byte message needs a second block: with its padding bit and 8-byte length it no
    // longer fits in 64 bytes.
    const Vector vectors[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        const auto digest = SHA1Hash::hash(v.message);
        EXPECT_EQ(digest.size(), SHA1Hash::DIGEST_LENGTH);
        EXPECT_EQ(hex(digest), v.digest) << "message of " << v.message.size() << " bytes";
    }
}

TEST(SHA1Hash, HashesEmbeddedZeroBytes) {
    // Hashing must use the length, not stop at the first zero byte.
    EXPECT_NE(hex(SHA1Hash::hash(std::string("a\0b", 3))), hex(SHA1Hash::hash("a")));
}

TEST(SHA1Hash, AnswersTheWebSocketHandshakeExample) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const auto digest = SHA1Hash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    // The raw 20 bytes are encoded, not their hex text, hence 28 characters with one '=' at the
    // end.
    EXPECT_EQ(base64::Base64::encode(digest), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
} // namespace zentrova::sha1
