/*
 * Turns mono 16-bit samples into MP3 bytes through LAME. The constructor configures the library
 * handle, add() passes samples through a chunker that calls encodeChunk() for each piece, and
 * finish() pushes the remainder before draining what LAME itself still holds. Encoded bytes land
 * in one scratch area in Impl and are appended to the caller's vector at once. A library error or
 * the final flush sets a shared flag, after which add() and finish() answer false. The static
 * overloads run the same sequence on a temporary encoder.
 */
#include <zentrova/media/Mp3Encoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/media/EncoderInput.h>
#include <zentrova/media/SampleChunker.h>

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace zentrova {

namespace {

// Also sizes the output area below: 8192 + 2048 + 7200 = 17440 bytes.
constexpr size_t kChunkSamples = 8192;
// LAME's documented worst case for one call: 1.25 x samples + 7200 bytes (the flush needs 7200).
constexpr size_t kOutputBytes = kChunkSamples + kChunkSamples / 4 + 7200;

struct LameCloser {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

std::string formatReport(const char* format, va_list args) {
    char text[1024];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n <= 0)
        return {};
    // vsnprintf answers the length the full text would have had, not what it stored. For a report
    // of 1500 characters n is 1500 while `text` holds 1023 and a terminator, so the smaller value
    // is taken.
    std::string line(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    // A report made only of line ends becomes empty here, and the callers then log nothing.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// LAME writes its reports to stderr unless told otherwise; a library has no business there.
void reportDebug(const char* format, va_list args) {
    try {
        std::string line = formatReport(format, args);
        if (!line.empty())
            Logger::debug("[Mp3Encoder] " + line);
    } catch (...) {
        // Called from C: nothing may unwind through LAME.
    }
}

void reportError(const char* format, va_list args) {
    try {
        std::string line = formatReport(format, args);
        if (!line.empty())
            Logger::error("[Mp3Encoder] " + line);
    } catch (...) {
    }
}

void logFailure(int code) { Logger::error("Error: MP3 encoding failed (code " + std::to_string(code) + ")"); }

} // namespace

struct Mp3Encoder::Impl {
    std::unique_ptr<lame_global_flags, LameCloser> lame;
    // Samples waiting for a whole chunk, so the library is always called with the same pieces.
    SampleChunker<kChunkSamples> chunker;
    unsigned char area[kOutputBytes];
    // Set by a library error and also by a successful finish(), so it really means that no more
    // input is taken.
    bool failed = false;

    bool encodeChunk(const short* samples, size_t count, std::vector<uint8_t>& out) {
        // The handle is configured for one input channel, so LAME reads no right channel and null
        // is passed for it. A result of 0 is normal: LAME keeps samples until a frame is complete,
        // and the insert below then adds nothing.
        const int bytes = lame_encode_buffer(lame.get(), samples, nullptr, static_cast<int>(count), area,
                                             static_cast<int>(sizeof area));
        if (bytes < 0) {
            logFailure(bytes);
            failed = true;
            return false;
        }
        out.insert(out.end(), area, area + bytes);
        return true;
    }
};

Mp3Encoder::Mp3Encoder(unsigned sampleRate) : impl_(std::make_unique<Impl>()) {
    impl_->lame.reset(lame_init());
    lame_global_flags* lame = impl_->lame.get();
    if (lame == nullptr) {
        logFailure(-1);
        return;
    }
    // Installed before any setting is made, so that reports from lame_init_params() already go to
    // the Logger.
    lame_set_msgf(lame, &reportDebug);
    lame_set_debugf(lame, &reportDebug);
    lame_set_errorf(lame, &reportError);
    // The cap keeps the conversion to int positive: 3000000000 would not fit, 1 << 30 does.
    lame_set_in_samplerate(lame, static_cast<int>(std::min(sampleRate, 1u << 30)));
    lame_set_VBR(lame, vbr_off);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_bWriteVbrTag(lame, 0);
    // Has to follow all the setters, since it derives the encoder's configuration from them. On
    // failure the handle is dropped, which is what makes isOpen() answer false.
    if (int rc = lame_init_params(lame); rc < 0) {
        logFailure(rc);
        impl_->lame.reset();
        return;
    }
    lame_print_config(lame);
}

Mp3Encoder::~Mp3Encoder() = default;

bool Mp3Encoder::isOpen() const {
    return impl_->lame != nullptr && !impl_->failed;
}

bool Mp3Encoder::add(const short* samples, size_t count, std::vector<uint8_t>& out) {
    if (!isOpen())
        return false;
    Impl& impl = *impl_;
    return impl.chunker.add(samples, count, [&](const short* chunk, size_t n) { return impl.encodeChunk(chunk, n, out); });
}

bool Mp3Encoder::finish(std::vector<uint8_t>& out) {
    if (!isOpen())
        return false;
    Impl& impl = *impl_;
    if (!impl.chunker.flush([&](const short* chunk, size_t n) { return impl.encodeChunk(chunk, n, out); }))
        return false;
    // Comes after the chunker's flush: the samples still waiting there must reach LAME before it
    // is told to pad and emit its last frames.
    const int bytes = lame_encode_flush(impl.lame.get(), impl.area, static_cast<int>(sizeof impl.area));
    impl.failed = true; // nothing may follow the flush
    if (bytes < 0) {
        logFailure(bytes);
        return false;
    }
    out.insert(out.end(), impl.area, impl.area + bytes);
    return true;
}

std::vector<uint8_t> Mp3Encoder::encode(const std::vector<short>& samples, unsigned sampleRate) {
    try {
        Mp3Encoder encoder(sampleRate);
        std::vector<uint8_t> output;
        // Bytes already in `output` are dropped when either step fails.
        if (!encoder.add(samples.data(), samples.size(), output) || !encoder.finish(output))
            return {};
        return output;
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: MP3 encoding failed: ") + e.what());
        return {};
    }
}

std::vector<uint8_t> Mp3Encoder::encode(const AudioBuffer<short>& buffer, unsigned sampleRate) {
    std::vector<short> samples;
    if (!EncoderInput::monoSamples(buffer, samples))
        return {};
    return encode(samples, sampleRate);
}

} // namespace zentrova
