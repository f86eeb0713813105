#include <zentrova/media/OggEncoder.h>

#include <zentrova/core/Logger.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

namespace zentrova {

namespace {

constexpr size_t kMinimumSamples = 5121;
constexpr int kBlockSamples = 512;

// Owns the library state of one encoding; clears whatever was initialised, in reverse order.
struct VorbisEncoderState {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool commentReady = false, dspReady = false, blockReady = false, streamReady = false;

    VorbisEncoderState() { vorbis_info_init(&info); }
    ~VorbisEncoderState() {
        if (streamReady)
            ogg_stream_clear(&stream);
        if (blockReady)
            vorbis_block_clear(&block);
        if (dspReady)
            vorbis_dsp_clear(&dsp);
        if (commentReady)
            vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    VorbisEncoderState(const VorbisEncoderState&) = delete;
    VorbisEncoderState& operator=(const VorbisEncoderState&) = delete;
};

void appendPage(std::vector<uint8_t>& output, const ogg_page& page) {
    output.insert(output.end(), page.header, page.header + page.header_len);
    output.insert(output.end(), page.body, page.body + page.body_len);
}

// A process-wide generator seeded from the clock (srand/rand) hands concurrent encodings the same
// serial; chained or multiplexed streams then cannot be told apart.
int drawSerialNumber() {
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> serial(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return serial(generator);
}

bool monoSamples(const AudioBuffer<short>& buffer, std::vector<short>& samples) {
    if (!buffer.isMono()) {
        Logger::error("Error: Can only encode mono audio.");
        return false;
    }
    const short* first = buffer.getReadPointer(0);
    samples.assign(first, first + buffer.getNumberOfFrames());
    return true;
}

} // namespace

std::vector<uint8_t> OggEncoder::encode(const std::vector<short>& samples, unsigned sampleRate) {
    if (samples.size() < kMinimumSamples) {
        Logger::error("Error: Audio is too short to encode.");
        return {};
    }
    try {
        VorbisEncoderState s;
        const long rate = static_cast<long>(std::min<unsigned>(sampleRate, std::numeric_limits<int>::max()));
        if (int rc = vorbis_encode_init_vbr(&s.info, 1, rate, 0.1f); rc != 0) {
            Logger::error("Error creating Ogg encoder. Error code: " + std::to_string(rc));
            return {};
        }
        vorbis_comment_init(&s.comment);
        s.commentReady = true;
        if (vorbis_analysis_init(&s.dsp, &s.info) != 0) {
            Logger::error("Error creating Ogg encoder. Error code: -1");
            return {};
        }
        s.dspReady = true;
        vorbis_block_init(&s.dsp, &s.block);
        s.blockReady = true;
        ogg_stream_init(&s.stream, drawSerialNumber());
        s.streamReady = true;

        std::vector<uint8_t> output;
        ogg_packet identification, comments, codebooks;
        vorbis_analysis_headerout(&s.dsp, &s.comment, &identification, &comments, &codebooks);
        ogg_stream_packetin(&s.stream, &identification);
        ogg_stream_packetin(&s.stream, &comments);
        ogg_stream_packetin(&s.stream, &codebooks);
        ogg_page page;
        while (ogg_stream_flush(&s.stream, &page) != 0)
            appendPage(output, page);

        size_t position = 0;
        bool endOfInputSent = false;
        bool endOfStreamWritten = false;
        while (!endOfStreamWritten) {
            if (position == samples.size()) {
                // After the end of input every remaining block comes out in one drain below; a
                // second pass without an end-of-stream page means the library stalled.
                if (endOfInputSent)
                    break;
                vorbis_analysis_wrote(&s.dsp, 0);
                endOfInputSent = true;
            } else {
                const size_t n = std::min<size_t>(kBlockSamples, samples.size() - position);
                float** buffer = vorbis_analysis_buffer(&s.dsp, kBlockSamples);
                for (size_t i = 0; i < n; ++i)
                    buffer[0][i] = static_cast<float>(samples[position + i] / 32767.0);
                vorbis_analysis_wrote(&s.dsp, static_cast<int>(n));
                position += n;
            }
            while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
                if (int rc = vorbis_analysis(&s.block, nullptr); rc < 0) {
                    Logger::error("Error: Ogg encoding failed. Error code: " + std::to_string(rc));
                    return {};
                }
                vorbis_bitrate_addblock(&s.block);
                ogg_packet packet;
                while (vorbis_bitrate_flushpacket(&s.dsp, &packet) == 1) {
                    ogg_stream_packetin(&s.stream, &packet);
                    while (!endOfStreamWritten && ogg_stream_pageout(&s.stream, &page) != 0) {
                        appendPage(output, page);
                        endOfStreamWritten = ogg_page_eos(&page) != 0;
                    }
                }
            }
        }
        if (!endOfStreamWritten) {
            Logger::error("Error: Ogg encoding failed: the stream did not end.");
            return {};
        }
        return output;
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: Ogg encoding failed: ") + e.what());
        return {};
    }
}

std::vector<uint8_t> OggEncoder::encode(const AudioBuffer<short>& buffer, unsigned sampleRate) {
    std::vector<short> samples;
    if (!monoSamples(buffer, samples))
        return {};
    return encode(samples, sampleRate);
}

} // namespace zentrova
