#include <zentrova/media/Mp3Encoder.h>

#include <zentrova/core/Logger.h>

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace zentrova {

namespace {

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
    std::string line(text, std::min(static_cast<size_t>(n), sizeof text - 1));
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

std::vector<uint8_t> Mp3Encoder::encode(const std::vector<short>& samples, unsigned sampleRate) {
    try {
        std::unique_ptr<lame_global_flags, LameCloser> lame(lame_init());
        if (!lame) {
            logFailure(-1);
            return {};
        }
        lame_set_msgf(lame.get(), &reportDebug);
        lame_set_debugf(lame.get(), &reportDebug);
        lame_set_errorf(lame.get(), &reportError);
        lame_set_in_samplerate(lame.get(), static_cast<int>(std::min(sampleRate, 1u << 30)));
        lame_set_VBR(lame.get(), vbr_off);
        lame_set_num_channels(lame.get(), 1);
        lame_set_mode(lame.get(), MONO);
        lame_set_bWriteVbrTag(lame.get(), 0);
        if (int rc = lame_init_params(lame.get()); rc < 0) {
            logFailure(rc);
            return {};
        }
        lame_print_config(lame.get());

        std::vector<uint8_t> output;
        std::vector<unsigned char> area(kOutputBytes);
        for (size_t offset = 0; offset < samples.size(); offset += kChunkSamples) {
            const size_t n = std::min(kChunkSamples, samples.size() - offset);
            int bytes = lame_encode_buffer(lame.get(), samples.data() + offset, nullptr, static_cast<int>(n),
                                           area.data(), static_cast<int>(area.size()));
            if (bytes < 0) {
                logFailure(bytes);
                return {};
            }
            output.insert(output.end(), area.begin(), area.begin() + bytes);
        }
        int bytes = lame_encode_flush(lame.get(), area.data(), static_cast<int>(area.size()));
        if (bytes < 0) {
            logFailure(bytes);
            return {};
        }
        output.insert(output.end(), area.begin(), area.begin() + bytes);
        return output;
    } catch (const std::exception& e) {
        Logger::error(std::string("Error: MP3 encoding failed: ") + e.what());
        return {};
    }
}

std::vector<uint8_t> Mp3Encoder::encode(const AudioBuffer<short>& buffer, unsigned sampleRate) {
    std::vector<short> samples;
    if (!monoSamples(buffer, samples))
        return {};
    return encode(samples, sampleRate);
}

} // namespace zentrova
