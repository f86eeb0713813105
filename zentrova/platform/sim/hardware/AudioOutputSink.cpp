#include <zentrova/platform/sim/hardware/AudioOutputSink.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    failure_.clear();
    if (kind_ == AudioHardwareSettings::Output::Wav) {
        path_ = settings.outputPath;
        stopAsked_ = settings.outputStopCheck;
        output_.emplace(filesystem::OutputFile::atPath(path_));
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = static_cast<int>(channels);
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        errno = 0;
        SNDFILE* file = output_->isOpen() ? sf_open_fd(output_->descriptor(), SFM_WRITE, &info, SF_FALSE) : nullptr;
        if (file == nullptr) {
            // The library writes the header straight to the descriptor: errno is the system's reason.
            const int error = errno;
            const std::string reason = !output_->isOpen() ? output_->failure()
                                       : error != 0       ? std::string(std::strerror(error))
                                                          : std::string(sf_strerror(nullptr));
            output_.reset();
            throw std::invalid_argument("Could not create the output WAV file '" + path_ + "': " + reason);
        }
        file_ = file;
        interleaved_.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
    } else if (kind_ == AudioHardwareSettings::Output::Memory) {
        memory_.assign(channels, std::vector<float>(settings.memoryFrames, 0.0f));
    }
}

void AudioOutputSink::close(bool keep) {
    if (file_ != nullptr) {
        // The header is written at the close: a failure there leaves a file whose length is wrong.
        if (sf_close(static_cast<SNDFILE*>(file_)) != 0 && failure_.empty())
            failure_ = "Could not write the output WAV file '" + path_ + "': its header could not be written";
        file_ = nullptr;
    }
    if (!output_)
        return;
    if (!keep)
        failure_.clear();
    else if (failure_.empty() && !output_->commit(stopAsked_))
        failure_ = "Could not write the output WAV file '" + path_ + "': " + output_->failure();
    // Not committed, the private file goes with the object.
    output_.reset();
}

void AudioOutputSink::write(const float* const* planes, uint32_t channels, uint32_t frames) {
    const uint32_t used = std::min(channels, channels_);
    if (kind_ == AudioHardwareSettings::Output::Wav && file_ != nullptr && failure_.empty()) {
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                interleaved_[static_cast<size_t>(i) * channels_ + c] = c < used ? planes[c][i] : 0.0f;
        errno = 0;
        if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved_.data(), frames) != frames) {
            // The library writes straight to the descriptor: errno is the system's reason.
            const int error = errno;
            failure_ = "Could not write the output WAV file '" + path_ + "': " +
                       (error != 0 ? std::strerror(error) : sf_strerror(static_cast<SNDFILE*>(file_)));
        }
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
