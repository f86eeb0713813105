#include <zentrova/platform/sim/hardware/AudioInputSource.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zentrova::sim {

namespace {

SNDFILE* openWav(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::invalid_argument("Could not open the input WAV file '" + path + "': " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        throw std::invalid_argument("The input WAV file '" + path + "' has no audio.");
    }
    return file;
}

} // namespace

AudioInputSource::~AudioInputSource() { close(); }

uint32_t AudioInputSource::fileRate(const AudioHardwareSettings& settings) {
    if (settings.input != AudioHardwareSettings::Input::Wav)
        return 0;
    SF_INFO info;
    SNDFILE* file = openWav(settings.inputPath, info);
    sf_close(file);
    return static_cast<uint32_t>(info.samplerate);
}

void AudioInputSource::open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t maxFrames) {
    close();
    kind_ = settings.input;
    finished_ = false;
    phase_ = 0.0;
    phaseStep_ = 2.0 * std::numbers::pi * settings.sineHz / static_cast<double>(sampleRate);
    if (kind_ == AudioHardwareSettings::Input::Wav) {
        SF_INFO info;
        file_ = openWav(settings.inputPath, info);
        fileChannels_ = info.channels;
        fileFrames_ = info.frames;
        framesRead_ = 0;
        interleaved_.assign(static_cast<size_t>(maxFrames) * static_cast<size_t>(fileChannels_), 0.0f);
    }
}

void AudioInputSource::close() {
    if (file_ != nullptr)
        sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
}

void AudioInputSource::read(float* const* planes, uint32_t channels, uint32_t frames) {
    switch (kind_) {
    case AudioHardwareSettings::Input::Silence:
        for (uint32_t c = 0; c < channels; ++c)
            std::fill_n(planes[c], frames, 0.0f);
        return;
    case AudioHardwareSettings::Input::Sine:
        for (uint32_t i = 0; i < frames; ++i) {
            const float s = AudioHardwareSettings::kSineAmplitude * static_cast<float>(std::sin(phase_));
            for (uint32_t c = 0; c < channels; ++c)
                planes[c][i] = s;
            phase_ += phaseStep_;
            if (phase_ >= 2.0 * std::numbers::pi)
                phase_ -= 2.0 * std::numbers::pi;
        }
        return;
    case AudioHardwareSettings::Input::Wav:
        break;
    }
    sf_count_t got = 0;
    if (file_ != nullptr && !finished_)
        got = sf_readf_float(static_cast<SNDFILE*>(file_), interleaved_.data(), frames);
    framesRead_ += std::max<sf_count_t>(got, 0);
    if (got < static_cast<sf_count_t>(frames) || framesRead_ >= fileFrames_)
        finished_ = true;
    const auto n = static_cast<uint32_t>(std::max<sf_count_t>(got, 0));
    for (uint32_t c = 0; c < channels; ++c) {
        const int source = fileChannels_ == 1 ? 0 : static_cast<int>(std::min<uint32_t>(c, fileChannels_ - 1));
        const bool present = fileChannels_ == 1 || static_cast<int>(c) < fileChannels_;
        for (uint32_t i = 0; i < n; ++i)
            planes[c][i] = present ? interleaved_[static_cast<size_t>(i) * fileChannels_ + source] : 0.0f;
        std::fill(planes[c] + n, planes[c] + frames, 0.0f);
    }
}

} // namespace zentrova::sim
