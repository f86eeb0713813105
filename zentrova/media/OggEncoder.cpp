/*
 * Encodes mono 16-bit samples as an Ogg Vorbis stream. The constructor sets up the library state,
 * the first add() writes the stream headers, and the chunker then hands blocks to feed(), which
 * passes them to the analysis and has drain() move finished packets into pages and pages into the
 * caller's vector. finish() pushes the remainder, signals the end of input and checks that the
 * closing page came out. Errors and the end of the stream set the same flag, after which add() and
 * finish() answer false.
 */
#include <zentrova/media/OggEncoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/media/EncoderInput.h>
#include <zentrova/media/SampleChunker.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace zentrova {

namespace {

constexpr size_t kBlockSamples = 512;

// Owns the library state of one encoding; clears whatever was initialised, in reverse order.
struct VorbisEncoderState {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Each flag is set only once its member is initialised, so a constructor that returns early
    // leaves the destructor to clear just what exists. `info` needs no flag because it is
    // initialised unconditionally.
    bool commentReady = false, dspReady = false, blockReady = false, streamReady = false;

    VorbisEncoderState() { vorbis_info_init(&info); }
    ~VorbisEncoderState() {
        // The order matters: the block refers to the dsp state and the dsp state to `info`, so
        // `info` has to go last.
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
    // The library's structs point at one another and own memory; a copy would refer to the
    // original's members and clear the same memory twice.
    VorbisEncoderState(const VorbisEncoderState&) = delete;
    VorbisEncoderState& operator=(const VorbisEncoderState&) = delete;
};

// A page only points into the stream state's buffers, which later libogg calls reuse, so its bytes
// are copied out right away.
void appendPage(std::vector<uint8_t>& output, const ogg_page& page) {
    output.insert(output.end(), page.header, page.header + page.header_len);
    output.insert(output.end(), page.body, page.body + page.body_len);
}

// A process-wide generator seeded from the clock (srand/rand) hands concurrent encodings the same
// serial; chained or multiplexed streams then cannot be told apart.
int drawSerialNumber() {
    std::random_device device;
    // The generator is local to the call, so encoders created on different threads share no state
    // here.
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> serial(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return serial(generator);
}

} // namespace

struct OggEncoder::Impl {
    VorbisEncoderState state;
    bool open = false;
    // Also set by finish() on success, to close the encoder for further input.
    bool failed = false;
    bool headersWritten = false;
    bool endOfStreamWritten = false;
    // Samples taken over all add() calls, which finish() holds against MIN_SAMPLES.
    size_t total = 0;
    // Samples waiting for a whole block, so the library is always called with the same pieces.
    SampleChunker<kBlockSamples> chunker;

    void writeHeaders(std::vector<uint8_t>& out) {
        ogg_packet identification, comments, codebooks;
        vorbis_analysis_headerout(&state.dsp, &state.comment, &identification, &comments, &codebooks);
        ogg_stream_packetin(&state.stream, &identification);
        ogg_stream_packetin(&state.stream, &comments);
        ogg_stream_packetin(&state.stream, &codebooks);
        ogg_page page;
        // A flush forces out even a partly filled page, where pageout would wait for more data.
        // Vorbis requires the audio packets to begin on a fresh page after the headers, so nothing
        // may stay queued here.
        while (ogg_stream_flush(&state.stream, &page) != 0)
            appendPage(out, page);
        headersWritten = true;
    }

    // The blocks the analysis has ready, as packets and then pages.
    bool drain(std::vector<uint8_t>& out) {
        // Blocks overlap and vary in size, so one feed may make none ready, or several; the loop
        // ends when the analysis needs more input.
        while (vorbis_analysis_blockout(&state.dsp, &state.block) == 1) {
            // No packet is asked for here: the block goes through the bitrate management below,
            // which hands out the packets.
            if (int rc = vorbis_analysis(&state.block, nullptr); rc < 0) {
                Logger::error("Error: Ogg encoding failed. Error code: " + std::to_string(rc));
                failed = true;
                return false;
            }
            vorbis_bitrate_addblock(&state.block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&state.dsp, &packet) == 1) {
                ogg_stream_packetin(&state.stream, &packet);
                ogg_page page;
                // pageout gives a page only once enough data has gathered. Until then packets stay
                // queued in the stream, and a call may well append nothing to `out`.
                while (!endOfStreamWritten && ogg_stream_pageout(&state.stream, &page) != 0) {
                    appendPage(out, page);
                    endOfStreamWritten = ogg_page_eos(&page) != 0;
                }
            }
        }
        return true;
    }

    bool feed(const short* samples, size_t n, std::vector<uint8_t>& out) {
        // Room for a full block is requested even when the last piece is shorter;
        // vorbis_analysis_wrote() then states how much was filled. `n` must not be 0, because that
        // call takes 0 as the end of input.
        float** buffer = vorbis_analysis_buffer(&state.dsp, static_cast<int>(kBlockSamples));
        for (size_t i = 0; i < n; ++i)
            buffer[0][i] = static_cast<float>(samples[i] / 32767.0);
        vorbis_analysis_wrote(&state.dsp, static_cast<int>(n));
        return drain(out);
    }
};

OggEncoder::OggEncoder(unsigned sampleRate) : OggEncoder(sampleRate, drawSerialNumber()) {}

OggEncoder::OggEncoder(unsigned sampleRate, int serialNumber) : impl_(std::make_unique<Impl>()) {
    VorbisEncoderState& s = impl_->state;
    // The cap at the largest int keeps the rate positive even where long has 32 bits.
    const long rate = static_cast<long>(std::min<unsigned>(sampleRate, std::numeric_limits<int>::max()));
    // One channel at quality 0.1, on a scale that runs from -0.1 to 1.0. With variable bit rate
    // the size follows the material. A failure leaves `open` false.
    if (int rc = vorbis_encode_init_vbr(&s.info, 1, rate, 0.1f); rc != 0) {
        Logger::error("Error creating Ogg encoder. Error code: " + std::to_string(rc));
        return;
    }
    vorbis_comment_init(&s.comment);
    s.commentReady = true;
    if (vorbis_analysis_init(&s.dsp, &s.info) != 0) {
        Logger::error("Error creating Ogg encoder. Error code: -1");
        return;
    }
    s.dspReady = true;
    vorbis_block_init(&s.dsp, &s.block);
    s.blockReady = true;
    ogg_stream_init(&s.stream, serialNumber);
    s.streamReady = true;
    // Set last, so an early return above leaves an encoder that isOpen() reports as unusable.
    impl_->open = true;
}

OggEncoder::~OggEncoder() = default;

bool OggEncoder::isOpen() const {
    return impl_->open && !impl_->failed;
}

bool OggEncoder::add(const short* samples, size_t count, std::vector<uint8_t>& out) {
    if (!isOpen())
        return false;
    Impl& impl = *impl_;
    // Headers wait for the first add() because the constructor has no output to write to. Even an
    // add() of 0 samples writes them.
    if (!impl.headersWritten)
        impl.writeHeaders(out);
    impl.total += count;
    return impl.chunker.add(samples, count, [&](const short* block, size_t n) { return impl.feed(block, n, out); });
}

bool OggEncoder::finish(std::vector<uint8_t>& out) {
    if (!isOpen())
        return false;
    Impl& impl = *impl_;
    // The total is known only now, when add() may already have handed out headers and pages. Those
    // are not taken back, so a streaming caller has to discard its output on false.
    if (impl.total < MIN_SAMPLES) {
        Logger::error("Error: Audio is too short to encode.");
        impl.failed = true;
        return false;
    }
    if (!impl.chunker.flush([&](const short* block, size_t n) { return impl.feed(block, n, out); }))
        return false;
    // After the end of input every remaining block comes out in one drain; one without an
    // end-of-stream page means the library stalled.
    vorbis_analysis_wrote(&impl.state.dsp, 0);
    // Packets held back for a larger page come out here too, since the last packet carries the
    // end-of-stream mark and makes pageout release what is queued.
    const bool drained = impl.drain(out);
    impl.failed = true; // nothing may follow the end of the stream
    if (!drained)
        return false;
    if (!impl.endOfStreamWritten) {
        Logger::error("Error: Ogg encoding failed: the stream did not end.");
        return false;
    }
    return true;
}

std::vector<uint8_t> OggEncoder::encode(const std::vector<short>& samples, unsigned sampleRate) {
    // The whole length is known up front here, so short input is refused before any library state
    // is set up.
    if (samples.size() < MIN_SAMPLES) {
        Logger::error("Error: Audio is too short to encode.");
        return {};
    }
    try {
        OggEncoder encoder(sampleRate);
        std::vector<uint8_t> output;
        if (!encoder.add(samples.data(), samples.size(), output) || !encoder.finish(output))
            return {};
        return output;
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: Ogg encoding failed: ") + e.what());
        return {};
    }
}

std::vector<uint8_t> OggEncoder::encode(const AudioBuffer<short>& buffer, unsigned sampleRate) {
    std::vector<short> samples;
    if (!EncoderInput::monoSamples(buffer, samples))
        return {};
    return encode(samples, sampleRate);
}

} // namespace zentrova
