#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::base64 {

// Standard Base64: the "+" and "/" alphabet, "=" padding to a multiple of four characters, no line
// breaks. Stateless; any thread.
//
// Decoding is strict because its input comes from peers and uploads: anything that is not exactly
// the canonical shape is refused rather than guessed at.
class Base64 {
public:
    Base64() = delete;

    static std::string encode(std::string_view text);
    static std::string encode(const std::vector<uint8_t>& bytes);

    // Throws std::runtime_error "Failed to decode Base64 string." for a length that is not a
    // multiple of four, a character outside the alphabet (blanks and line breaks included), or "="
    // anywhere but in the last one or two places. Empty text decodes to no bytes.
    static std::vector<uint8_t> decode(std::string_view text);
};

} // namespace zentrova::base64
