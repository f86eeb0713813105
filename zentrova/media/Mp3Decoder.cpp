#include <zentrova/media/Mp3Decoder.h>

#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/MpegAudioDecoder.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentrova {

namespace {

// The bytes handed to the decoder at a time: it holds a copy of what it has not decoded yet.
constexpr size_t kChunkBytes = 16384;
// No MPEG audio frame holds more samples per channel.
constexpr size_t kMaxFrameSamples = 1152;

// Sets storage aside for the whole stream once the first frame tells its shape, so appending
// frames never regrows and copies what came before. The frame count of an Info header is used when
// present, else the length the first frame's bit rate gives the data; either is held to what the
// data could possibly decode to, so a lying header cannot make it reserve much.
void reserveForStream(const MpegAudioDecoder::Frame& frame, uint64_t declared, size_t bytes, std::vector<short>& left,
                      std::vector<short>& right) {
    constexpr size_t kMaxSamplesPerByte = 32; // 1152 samples from a frame of at least 36 bytes
    size_t perChannel = 0;
    if (declared > 0)
        perChannel = static_cast<size_t>(std::min<uint64_t>(declared, bytes * kMaxSamplesPerByte));
    else if (frame.bitRate > 0 && frame.sampleRate > 0)
        perChannel = static_cast<size_t>(static_cast<double>(bytes) * 8.0 / (frame.bitRate * 1000.0) * frame.sampleRate) +
                     2 * kMaxFrameSamples;
    perChannel = std::min(perChannel, bytes * kMaxSamplesPerByte);
    left.reserve(perChannel);
    if (frame.channels == 2)
        right.reserve(perChannel);
}

} // namespace

bool Mp3Decoder::decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                        unsigned& numberOfChannels) {
    if (bytes.empty())
        return false;
    if (const std::string mismatch = AudioFileSignature::mismatch(bytes.data(), bytes.size(), "MP3"); !mismatch.empty()) {
        Logger::error("[Mp3Decoder] " + mismatch);
        return false;
    }
    try {
        MpegAudioDecoder decoder;
        std::vector<short> left, right;   // grown as frames arrive; right stays empty while all is mono
        bool stereo = false, mono = false, reserved = false;
        unsigned rate = 0;

        size_t offset = 0;
        MpegAudioDecoder::Frame frame;
        for (;;) {
            if (!decoder.nextFrame(frame)) {
                if (offset == bytes.size())
                    break;
                const size_t length = std::min(kChunkBytes, bytes.size() - offset);
                if (!decoder.feed(bytes.data() + offset, length))
                    break;
                offset += length;
                continue;
            }
            rate = frame.sampleRate;
            if (!reserved) {
                reserved = true;
                reserveForStream(frame, decoder.getDeclaredNumberOfFrames(), bytes.size(), left, right);
            }
            const size_t count = std::min(frame.frames, kMaxFrameSamples);
            const int16_t* in = frame.samples;
            if (frame.channels == 2) {
                if (!stereo) {
                    stereo = true;
                    right = left;   // the mono frames before this one play on both sides
                }
                for (size_t i = 0; i < count; ++i) {
                    left.push_back(in[2 * i]);
                    right.push_back(in[2 * i + 1]);
                }
            } else {
                mono = true;
                left.insert(left.end(), in, in + count);
                if (stereo)
                    right.insert(right.end(), in, in + count);
            }
            // No header says for certain how long a stream is: the limit is checked as its frames
            // decode.
            if (!ResourceLimits::admitsDecodedSamples((stereo ? 2 : 1) * uint64_t(left.size()), false))
                return false;
        }

        sampleRate = rate;
        if (stereo) {
            numberOfChannels = 2;
            samples.resize(2 * left.size());
            for (size_t i = 0; i < left.size(); ++i) {
                samples[2 * i] = left[i] / 32767.0f;
                samples[2 * i + 1] = right[i] / 32767.0f;
            }
        } else {
            if (mono)
                numberOfChannels = 1;
            samples.resize(left.size());
            conversion::shortIntToFloat(left.data(), samples.data(), static_cast<unsigned>(left.size()));
        }
        return true;
    } catch (const std::exception& e) {
        Logger::error(std::string("[Mp3Decoder] Could not decode MP3 data: ") + e.what());
        return false;
    }
}

} // namespace zentrova
