#pragma once

// Just enough of the Ogg page layout for tests that forge pages: finding pages, rewriting a
// granule position and sealing the page again with its checksum.

#include <cstdint>
#include <vector>

namespace zentrova::test {

struct OggPageSpan {
    size_t offset;
    size_t length;
};

inline std::vector<OggPageSpan> oggPages(const std::vector<uint8_t>& bytes) {
    std::vector<OggPageSpan> pages;
    size_t at = 0;
    while (at + 27 <= bytes.size() && bytes[at] == 'O' && bytes[at + 1] == 'g' && bytes[at + 2] == 'g' &&
           bytes[at + 3] == 'S') {
        const size_t segments = bytes[at + 26];
        if (at + 27 + segments > bytes.size())
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += bytes[at + 27 + i];
        const size_t length = 27 + segments + body;
        if (at + length > bytes.size())
            break;
        pages.push_back({at, length});
        at += length;
    }
    return pages;
}

// CRC-32 of the Ogg framing: polynomial 0x04c11db7, not reflected, starting from 0.
inline uint32_t oggChecksum(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

inline void sealOggPage(std::vector<uint8_t>& bytes, const OggPageSpan& page) {
    for (int i = 0; i < 4; ++i)
        bytes[page.offset + 22 + i] = 0;
    const uint32_t crc = oggChecksum(bytes.data() + page.offset, page.length);
    for (int i = 0; i < 4; ++i)
        bytes[page.offset + 22 + i] = uint8_t(crc >> (8 * i));
}

inline void setGranulePosition(std::vector<uint8_t>& bytes, const OggPageSpan& page, int64_t granule) {
    for (int i = 0; i < 8; ++i)
        bytes[page.offset + 6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
    sealOggPage(bytes, page);
}

} // namespace zentrova::test
