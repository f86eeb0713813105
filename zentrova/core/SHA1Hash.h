#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zentrova::sha1 {

// The SHA-1 digest, as the WebSocket handshake needs it. Stateless; any thread.
class SHA1Hash {
public:
    static constexpr size_t DIGEST_LENGTH = 20;

    SHA1Hash() = delete;

    // Always DIGEST_LENGTH bytes, for every input including empty text. Throws std::runtime_error
    // only if the crypto library itself refuses, which a working installation never does.
    static std::vector<uint8_t> hash(std::string_view text);
};

} // namespace zentrova::sha1
