#pragma once

// MPEG audio as a user may hand it over in a WAV file: a RIFF WAVE whose "fmt " chunk names MPEG
// (format tag 0x0055 for layer 3, 0x0050 for layers 1 and 2) and whose "data" chunk holds the
// frames. libsndfile decodes such a file through a libmpg123 of its own that prints what it finds
// damaged; `damaged` spoils the frames' bodies, their headers kept, so that it has something to say.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zentrova::test {

// The frames with about a third of the bytes after their first 2000 replaced, frame syncs left.
inline std::vector<uint8_t> damagedMpeg(std::vector<uint8_t> frames) {
    std::mt19937 random(1);
    for (size_t at = 2000; at < frames.size(); ++at)
        if (frames[at] != 0xFF && random() % 10 < 3)
            frames[at] = static_cast<uint8_t>(random());
    return frames;
}

inline std::vector<uint8_t> mpegInWav(const std::vector<uint8_t>& frames, uint16_t formatTag, unsigned sampleRate,
                                      unsigned channels) {
    std::vector<uint8_t> file;
    const auto text = [&file](const char* four) { file.insert(file.end(), four, four + 4); };
    const auto word = [&file](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    word(0, 4); // set below
    text("WAVE");
    // The layer 3 header of 30 bytes: the common part, its extra size, then the MPEG fields.
    text("fmt ");
    word(30, 4);
    word(formatTag, 2);
    word(channels, 2);
    word(sampleRate, 4);
    word(16000, 4); // bytes a second at 128 kbit/s
    word(1, 2);
    word(0, 2);
    word(12, 2);
    word(1, 2);
    word(2, 4);
    word(418, 2);
    word(1, 2);
    word(1393, 2);
    text("fact");
    word(4, 4);
    word(sampleRate, 4);
    text("data");
    word(frames.size(), 4);
    file.insert(file.end(), frames.begin(), frames.end());
    if (frames.size() % 2 != 0)
        file.push_back(0);
    const uint64_t riff = file.size() - 8;
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return file;
}

} // namespace zentrova::test
