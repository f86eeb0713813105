#include <zentrova/network/websocket/HandshakeKeys.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/SHA1Hash.h>

#include <cstdint>
#include <vector>

namespace zentrova::websocket {

namespace {

constexpr const char* kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The value of a standard Base64 character, or -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool isValidHandshakeKey(const std::string& key) {
    if (key.size() != 24 || key.compare(22, 2, "==") != 0)
        return false;
    for (std::size_t i = 0; i < 22; ++i)
        if (base64Value(key[i]) < 0)
            return false;
    // 16 bytes fill 128 of the 132 bits of 22 characters: the last four are zero in the one encoding
    // of those bytes.
    return (base64Value(key[21]) & 0x0F) == 0;
}

std::string generateAcceptKey(const std::string& key) {
    return base64::Base64::encode(sha1::SHA1Hash::hash(key + kHandshakeGuid));
}

std::string generateNonce(std::mt19937& generator) {
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::vector<uint8_t> bytes(16);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(byteValue(generator));
    return base64::Base64::encode(bytes);
}

} // namespace zentrova::websocket
