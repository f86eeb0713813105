#include <zentrova/network/websocket/HandshakeKeys.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/SHA1Hash.h>

#include <cstdint>
#include <vector>

namespace zentrova::websocket {

namespace {

constexpr const char* kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

} // namespace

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
