#include <zentrova/platform/sim/hardware/AudioOutputSink.h>

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>

namespace zentrova::sim {

AudioOutputSink::~AudioOutputSink() { close(); }

void AudioOutputSink::open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t channels,
                           uint32_t maxFrames) {
    close();
    kind_ = settings.output;
    channels_ = channels;
    memoryWritten_ = 0;
    memoryOverflow_ = 0;
    memory_.clear();
    if (kind_ == AudioHardwareSettings::Output::Wav) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = static_cast<int>(channels);
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(settings.outputPath.c_str(), SFM_WRITE, &info);
        if (file == nullptr)
            throw std::invalid_argument("Could not create the output WAV file '" + settings.outputPath +
                                        "': " + sf_strerror(nullptr));
        file_ = file;
        interleaved_.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
    } else if (kind_ == AudioHardwareSettings::Output::Memory) {
        memory_.assign(channels, std::vector<float>(settings.memoryFrames, 0.0f));
    }
}

void AudioOutputSink::close() {
    if (file_ != nullptr)
        sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
}

void AudioOutputSink::write(const float* const* planes, uint32_t channels, uint32_t frames) {
    const uint32_t used = std::min(channels, channels_);
    if (kind_ == AudioHardwareSettings::Output::Wav && file_ != nullptr) {
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                interleaved_[static_cast<size_t>(i) * channels_ + c] = c < used ? planes[c][i] : 0.0f;
        sf_writef_float(static_cast<SNDFILE*>(file_), interleaved_.data(), frames);
    } else if (kind_ == AudioHardwareSettings::Output::Memory && !memory_.empty()) {
        const uint64_t room = memory_[0].size() - memoryWritten_;
        const auto kept = static_cast<uint32_t>(std::min<uint64_t>(room, frames));
        for (uint32_t c = 0; c < used; ++c)
            std::copy_n(planes[c], kept, memory_[c].begin() + static_cast<std::ptrdiff_t>(memoryWritten_));
        memoryWritten_ += kept;
        memoryOverflow_ += frames - kept;
    }
}

} // namespace zentrova::sim
