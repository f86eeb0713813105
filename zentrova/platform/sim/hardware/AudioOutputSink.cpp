/*
 * Takes blocks with one plane per channel and, by the output kind, interleaves them into a float
 * WAV file, copies them into per-channel memory or drops them. open() picks the kind and sizes the
 * buffers that write() fills, and close() finishes the file and decides whether it gets its name.
 * failure_ ties them together: once a write to the file has set it, later writes skip the file and
 * close() does not commit.
 */
#include <zentrova/platform/sim/hardware/AudioOutputSink.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zentrova::sim {

AudioOutputSink::~AudioOutputSink() { close(); }

void AudioOutputSink::open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t channels,
                           uint32_t maxFrames) {
    // A run still open is finished and put in place here, so this must come before path_,
    // stopAsked_ and failure_ are replaced.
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
        // A play's length is not known: the writer starts RF64 and keeps a plain WAV file's form
        // where the samples fit it.
        auto file = std::make_unique<WavFileWriter>(WavFileWriter::Samples::Float32, sampleRate, channels,
                                                    std::numeric_limits<double>::infinity());
        if (!output_->isOpen() || !file->open(output_->descriptor())) {
            // Taken before output_ is reset, after which it could no longer be asked.
            const std::string reason = !output_->isOpen() ? output_->failure() : file->failure();
            output_.reset();
            throw std::invalid_argument("Could not create the output WAV file '" + path_ + "': " + reason);
        }
        // Set only once the writer has opened: after the throw above file_ stays null, so write()
        // and close() leave the file alone.
        file_ = std::move(file);
        interleaved_.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
    } else if (kind_ == AudioHardwareSettings::Output::Memory) {
        memory_.assign(channels, std::vector<float>(settings.memoryFrames, 0.0f));
    }
}

void AudioOutputSink::close(bool keep) {
    if (file_ != nullptr) {
        // The header is written at the close: a failure there leaves a file whose length is wrong.
        if (!file_->close() && failure_.empty())
            failure_ = "Could not write the output WAV file '" + path_ + "': " + file_->failure();
        file_.reset();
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
        // The buffer holds open()'s maxFrames, so frames must not exceed it. With channels_ 2 and
        // one plane given, frame 3 fills slots 6 and 7, and slot 7 gets silence.
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                interleaved_[static_cast<size_t>(i) * channels_ + c] = c < used ? planes[c][i] : 0.0f;
        if (!file_->write(interleaved_.data(), frames))
            failure_ = "Could not write the output WAV file '" + path_ + "': " + file_->failure();
    } else if (kind_ == AudioHardwareSettings::Output::Memory && !memory_.empty()) {
        // All channels have the same length and memoryWritten_ never passes it, so this cannot
        // wrap. With 1000 frames of storage, 900 written and 256 arriving, 100 are kept and 156
        // counted as overflow.
        const uint64_t room = memory_[0].size() - memoryWritten_;
        const auto kept = static_cast<uint32_t>(std::min<uint64_t>(room, frames));
        for (uint32_t c = 0; c < used; ++c)
            std::copy_n(planes[c], kept, memory_[c].begin() + static_cast<std::ptrdiff_t>(memoryWritten_));
        memoryWritten_ += kept;
        memoryOverflow_ += frames - kept;
    }
}

} // namespace zentrova::sim
