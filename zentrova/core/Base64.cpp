/*
 * Turns bytes into Base64 text and back, six bits per character. Both encode overloads hand their
 * bytes to one routine that takes three at a time and pads the last group. Decoding looks each
 * character up in a table built at compile time from the same alphabet, and throws at the first
 * one it cannot place.
 */
#include <zentrova/core/Base64.h>

#include <array>
#include <stdexcept>

namespace zentrova::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be mistaken for a real value, as those end at 63.
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

std::string encodeBytes(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const size_t rest = size - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: the single byte 77 gives 19 and 16, hence "TQ==".
        const uint32_t group = uint32_t{data[i]} << 16;
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

[[noreturn]] void fail() {
    throw std::runtime_error("Failed to decode Base64 string.");
}

} // namespace

std::string Base64::encode(std::string_view text) {
    return encodeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Base64::encode(const std::vector<uint8_t>& bytes) {
    return encodeBytes(bytes.data(), bytes.size());
}

std::vector<uint8_t> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0)
        fail();

    // Padding may only close the last group, and only in its last one or two places.
    size_t padding = 0;
    // A length that is a multiple of four and not zero is at least 4, so size() - 2 stays in
    // range.
    if (!text.empty() && text.back() == '=')
        padding = (text[text.size() - 2] == '=') ? 2 : 1;
    const size_t dataChars = text.size() - padding;

    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 4);

    uint32_t group = 0;
    int bits = 0;
    for (size_t i = 0; i < dataChars; ++i) {
        const uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kInvalid)
            fail(); // "=" before the padding lands here too
        group = (group << 6) | value;
        bits += 6;
        // A byte leaves as soon as 8 bits are pending: for "TWE=" the second character makes 12,
        // giving 77 and keeping 4, and the third makes 10, giving 97.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((group >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace zentrova::base64
