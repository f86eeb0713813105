#include <zentrova/media/Mp3Decoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

namespace {

constexpr size_t kChunkBytes = 1024;
// One call yields at most one frame: 1152 samples per channel for the largest. The areas are
// larger still, so no stream the decoder accepts can write past them.
constexpr size_t kAreaSamples = 4 * 1152;

// Calls in a row without output after which the decoder is taken to hold nothing more. At the
// start of a stream it answers "nothing yet" a few times (the Info frame, the first frame's
// missing bit reservoir), so a single 0 cannot end the stream.
constexpr int kIdleCallsAtEnd = 8;

// Bytes an ID3v2 tag takes at the front of the data (0 when there is none). The decoder does not
// know these tags, and a tag's text or padding can look like frame headers to it.
size_t id3v2TagLength(const uint8_t* data, size_t size) {
    if (size < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3' || data[3] == 0xFF || data[4] == 0xFF)
        return 0;
    if ((data[6] | data[7] | data[8] | data[9]) & 0x80)
        return 0;
    const size_t body = size_t(data[6]) << 21 | size_t(data[7]) << 14 | size_t(data[8]) << 7 | size_t(data[9]);
    const size_t length = 10 + body + ((data[5] & 0x10) ? 10 : 0);
    return length <= size ? length : 0;
}

struct HipCloser {
    void operator()(hip_global_flags* hip) const { hip_decode_exit(hip); }
};

// The decoder's complaints about damaged frames; useful when looking into a file, noise otherwise.
void reportToDebugLog(const char* format, va_list args) {
    try {
        char text[512];
        int n = std::vsnprintf(text, sizeof text, format, args);
        if (n <= 0)
            return;
        std::string line(text, std::min(static_cast<size_t>(n), sizeof text - 1));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            Logger::debug("[Mp3Decoder] " + line);
    } catch (...) {
        // Called from C: nothing may unwind through the decoder.
    }
}

// Sets storage aside for the whole stream once the first header tells its shape, so appending
// frames never regrows and copies what came before. The frame count of an Info header is used when
// present, else the length the first frame's bit rate gives the data; either is held to what the
// data could possibly decode to, so a lying header cannot make it reserve much.
void reserveForStream(const mp3data_struct& info, size_t bytes, std::vector<short>& left, std::vector<short>& right) {
    constexpr size_t kMaxSamplesPerByte = 32; // 1152 samples from a frame of at least 36 bytes
    size_t perChannel = 0;
    if (info.nsamp > 0)
        perChannel = static_cast<size_t>(info.nsamp);
    else if (info.bitrate > 0 && info.samplerate > 0)
        perChannel = static_cast<size_t>(static_cast<double>(bytes) * 8.0 / (info.bitrate * 1000.0) * info.samplerate) +
                     2 * 1152;
    perChannel = std::min(perChannel, bytes * kMaxSamplesPerByte);
    left.reserve(perChannel);
    if (info.stereo == 2)
        right.reserve(perChannel);
}

} // namespace

bool Mp3Decoder::decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                        unsigned& numberOfChannels) {
    if (bytes.empty())
        return false;
    try {
        std::unique_ptr<hip_global_flags, HipCloser> hip(hip_decode_init());
        if (!hip) {
            Logger::error("[Mp3Decoder] Could not create the MP3 decoder");
            return false;
        }
        hip_set_errorf(hip.get(), &reportToDebugLog);
        hip_set_debugf(hip.get(), &reportToDebugLog);
        hip_set_msgf(hip.get(), &reportToDebugLog);

        std::vector<short> areas(2 * kAreaSamples);
        short* areaLeft = areas.data();
        short* areaRight = areas.data() + kAreaSamples;
        std::vector<short> left, right;   // grown as frames arrive; right stays empty while all is mono
        bool stereo = false, mono = false;
        int rate = 0;
        // hip reads the input it is given in place but declares it writable.
        auto* input = const_cast<unsigned char*>(bytes.data());

        bool reserved = false;
        bool refused = false;
        auto takeFrame = [&](int n, const mp3data_struct& info) {
            if (info.header_parsed) {
                rate = info.samplerate;
                if (!reserved) {
                    reserved = true;
                    reserveForStream(info, bytes.size(), left, right);
                }
            }
            if (n <= 0)
                return false;
            const size_t count = std::min(static_cast<size_t>(n), kAreaSamples);
            if (info.stereo == 2) {
                if (!stereo) {
                    stereo = true;
                    right = left;   // the mono frames before this one play on both sides
                }
                left.insert(left.end(), areaLeft, areaLeft + count);
                right.insert(right.end(), areaRight, areaRight + count);
            } else {
                mono = true;
                left.insert(left.end(), areaLeft, areaLeft + count);
                if (stereo)
                    right.insert(right.end(), areaLeft, areaLeft + count);
            }
            // No header says how long a stream is: the limit is checked as its frames decode.
            if (!ResourceLimits::admitsDecodedSamples((stereo ? 2 : 1) * uint64_t(left.size()), false)) {
                refused = true;
                return false;
            }
            return true;
        };

        size_t start = 0;
        for (int tags = 0; tags < 4; ++tags) {
            const size_t tag = id3v2TagLength(input + start, bytes.size() - start);
            if (tag == 0)
                break;
            start += tag;
        }
        // Every productive call consumes a frame of at least a header's 4 bytes, and each chunk
        // adds one call that ends its round: a bound no stream reaches, so no input can keep the
        // loops alive.
        size_t callsLeft = bytes.size() / 2 + 4 * kIdleCallsAtEnd + 64;
        for (size_t offset = start; offset < bytes.size() && !refused; offset += kChunkBytes) {
            size_t length = std::min(kChunkBytes, bytes.size() - offset);
            // After the new bytes, call again without input until no further frame is complete;
            // what stays buffered is taken with the next chunk.
            while (callsLeft > 0) {
                --callsLeft;
                mp3data_struct info{};
                const int n = hip_decode1_headers(hip.get(), input + offset, length, areaLeft, areaRight, &info);
                length = 0;
                if (!takeFrame(n, info))
                    break;
            }
        }
        for (int idle = 0; idle < kIdleCallsAtEnd && callsLeft > 0 && !refused; --callsLeft) {
            mp3data_struct info{};
            const int n = hip_decode1_headers(hip.get(), input, 0, areaLeft, areaRight, &info);
            idle = takeFrame(n, info) ? 0 : idle + 1;
        }
        hip.reset();
        if (refused)
            return false;

        sampleRate = static_cast<unsigned>(std::max(rate, 0));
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
