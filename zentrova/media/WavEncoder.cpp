/*
 * Turns samples into WAV bytes by funnelling the buffer and vector overloads into the pointer
 * overload, which alone drives a WavFileWriter: open in memory, write, close, take the image.
 * Limits are tested before the writer is built, so input too long or without channels costs no
 * encoding. A detected failure is logged and answered by an empty vector, and no state survives a
 * call.
 */
#include <zentrova/media/WavEncoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/core/WavFileWriter.h>

#include <limits>
#include <string>
#include <type_traits>

namespace zentrova {

template <typename T>
std::vector<uint8_t> WavEncoder::encode(const T* interleaved, unsigned numberOfFrames, unsigned sampleRate,
                                        unsigned numberOfChannels) {
    // The sample format below is a two-way choice, so a third type would be labelled as float;
    // this stops it at compile time.
    static_assert(std::is_same_v<T, short> || std::is_same_v<T, float>);
    if (numberOfChannels == 0) {
        Logger::error("Error: Cannot encode WAV audio without channels.");
        return {};
    }
    // The RIFF sizes are 32-bit: a larger file would be written with wrapped sizes and read back
    // as something else entirely.
    const uint64_t dataBytes = uint64_t(numberOfFrames) * numberOfChannels * sizeof(T);
    // The product is formed in 64 bits because 32 would wrap: 2^31 frames of 2 channels are 2^32
    // samples, which would count as 0.
    if (WavFileWriter::needsRf64(dataBytes)) {
        Logger::error("Error: Audio is too long for a WAV file.");
        return {};
    }
    if (sampleRate > uint32_t(std::numeric_limits<int>::max()) || numberOfChannels > uint32_t(std::numeric_limits<int>::max())) {
        Logger::error("Error: Could not create WAV writer: invalid sample rate or channel count.");
        return {};
    }
    try {
        // The frame count converts to double exactly, since a double holds every integer up to
        // 2^53.
        WavFileWriter writer(std::is_same_v<T, short> ? WavFileWriter::Samples::Int16 : WavFileWriter::Samples::Float32,
                             sampleRate, numberOfChannels, double(numberOfFrames));
        if (!writer.openInMemory()) {
            Logger::error("Error: Could not create WAV writer: " + writer.failure());
            return {};
        }
        if (!writer.write(interleaved, numberOfFrames)) {
            Logger::error("Error: Could not write WAV frames: " + writer.failure());
            return {};
        }
        // The image is taken only after a successful close, so a file that could not be finished
        // is not returned as partial bytes.
        if (!writer.close()) {
            Logger::error("Error: Could not finish WAV file.");
            return {};
        }
        return writer.takeImage();
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: Could not encode WAV audio: ") + e.what());
        return {};
    }
}

template <typename T>
std::vector<uint8_t> WavEncoder::encode(const std::vector<T>& interleaved, unsigned sampleRate,
                                        unsigned numberOfChannels) {
    // Tested here as well as in the pointer overload, because the division below comes first.
    if (numberOfChannels == 0) {
        Logger::error("Error: Cannot encode WAV audio without channels.");
        return {};
    }
    if (interleaved.empty()) {
        std::vector<T> silence(numberOfChannels, T(0));
        return encode(silence.data(), 1, sampleRate, numberOfChannels);
    }
    // Integer division drops an incomplete last frame: 7 samples in 2 channels give 3 frames, and
    // the seventh is not written.
    const size_t frames = interleaved.size() / numberOfChannels;
    if (frames > std::numeric_limits<unsigned>::max()) {
        Logger::error("Error: Audio is too long for a WAV file.");
        return {};
    }
    return encode(interleaved.data(), static_cast<unsigned>(frames), sampleRate, numberOfChannels);
}

template <typename T>
std::vector<uint8_t> WavEncoder::encode(const AudioBuffer<T>& buffer, unsigned sampleRate) {
    const unsigned channels = buffer.getNumberOfChannels();
    const unsigned frames = buffer.getNumberOfFrames();
    // A single channel has the same layout either way and needs no copy. Zero channels also go
    // this way and are refused by the pointer overload.
    if (channels <= 1 || buffer.getIsInterleaved())
        return encode(buffer.getReadPointer(0), frames, sampleRate, channels);
    // Channel 0 of a planar buffer holds only its own samples: gather the frames first.
    if (uint64_t(channels) * frames * sizeof(T) > std::numeric_limits<uint32_t>::max()) {
        Logger::error("Error: Audio is too long for a WAV file.");
        return {};
    }
    try {
        std::vector<T> interleaved(size_t(channels) * frames);
        conversion::interleave<T>(buffer.getReadPointer(), interleaved.data(), channels, frames);
        return encode(interleaved.data(), frames, sampleRate, channels);
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: Could not encode WAV audio: ") + e.what());
        return {};
    }
}

// A further sample type needs a line here for each overload, besides a wider assertion and format
// choice above.
template std::vector<uint8_t> WavEncoder::encode<short>(const AudioBuffer<short>&, unsigned);
template std::vector<uint8_t> WavEncoder::encode<float>(const AudioBuffer<float>&, unsigned);
template std::vector<uint8_t> WavEncoder::encode<short>(const short*, unsigned, unsigned, unsigned);
template std::vector<uint8_t> WavEncoder::encode<float>(const float*, unsigned, unsigned, unsigned);
template std::vector<uint8_t> WavEncoder::encode<short>(const std::vector<short>&, unsigned, unsigned);
template std::vector<uint8_t> WavEncoder::encode<float>(const std::vector<float>&, unsigned, unsigned);

} // namespace zentrova
