/*
 * Converts float samples to 16-bit integers in the layout the chosen codec needs, then hands them
 * to that codec's encoder. Codecs without an encoder and buffers without channels are turned away
 * before any sample is read, and exceptions end as a logged empty result.
 */
#include <zentrova/media/AudioEncoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/WavEncoder.h>

#include <string>

namespace zentrova {

namespace {

std::vector<short> firstChannelAsShorts(const AudioBuffer<float>& buffer) {
    std::vector<short> out(buffer.getNumberOfFrames());
    for (unsigned f = 0; f < buffer.getNumberOfFrames(); ++f)
        out[f] = conversion::floatToShortInt(buffer.getSample(0, f));
    return out;
}

std::vector<short> allChannelsAsShorts(const AudioBuffer<float>& buffer) {
    const size_t channels = buffer.getNumberOfChannels();
    const size_t frames = buffer.getNumberOfFrames();
    std::vector<short> out(channels * frames);
    // Mono has the same layout whether planar or interleaved, so both cases convert as one
    // contiguous block. Otherwise sample f of channel c lands at f * channels + c: in stereo,
    // frame 3 of channel 1 goes to index 7.
    if (buffer.isMono() || buffer.getIsInterleaved()) {
        conversion::floatToShortInt(buffer.getReadPointer(0), out.data(), static_cast<unsigned>(out.size()));
    } else {
        // A planar buffer has no single block to read from: gather frame by frame.
        for (size_t c = 0; c < channels; ++c) {
            const float* channel = buffer.getReadPointer(static_cast<unsigned>(c));
            for (size_t f = 0; f < frames; ++f)
                out[f * channels + c] = conversion::floatToShortInt(channel[f]);
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> AudioEncoder::encode(const AudioBuffer<float>& buffer, Codec codec) {
    const unsigned rate = buffer.getSampleRate();
    try {
        if (codec != Codec::WAV && codec != Codec::OGG && codec != Codec::MP3)
            return {};
        if (buffer.getNumberOfChannels() == 0) {
            Logger::error("Error: Cannot encode audio without channels.");
            return {};
        }
        if (codec == Codec::WAV) {
            // Each sample takes two bytes, so the count is capped at 2147483647 to keep the data
            // size within 32 bits. Widening before the multiplication keeps the product itself
            // from wrapping past the check.
            if (uint64_t(buffer.getNumberOfChannels()) * buffer.getNumberOfFrames() > 0xFFFFFFFFu / 2) {
                Logger::error("Error: Audio is too long for a WAV file.");
                return {};
            }
            const std::vector<short> samples = allChannelsAsShorts(buffer);
            return WavEncoder::encode(samples.data(), buffer.getNumberOfFrames(), rate, buffer.getNumberOfChannels());
        }
        const std::vector<short> samples = firstChannelAsShorts(buffer);
        return codec == Codec::OGG ? OggEncoder::encode(samples, rate) : Mp3Encoder::encode(samples, rate);
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: Could not encode audio: ") + e.what());
        return {};
    }
}

} // namespace zentrova
