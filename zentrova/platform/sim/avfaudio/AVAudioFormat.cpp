/*
 * Builds immutable format values that are compared by content, with a separate empty format
 * standing for a bus without a device.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>

#include <cmath>
#include <sstream>

namespace zentrova::sim {

AVAudioFormat::AVAudioFormat(double sampleRate, uint32_t channelCount, AVAudioCommonFormat commonFormat)
    : sampleRate_(sampleRate), channelCount_(channelCount), commonFormat_(commonFormat) {}

std::shared_ptr<AVAudioFormat> AVAudioFormat::standardFormat(double sampleRate, uint32_t channels) {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    // Infinity passes it and needs the second test.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || channels == 0)
        return nullptr;
    return std::make_shared<AVAudioFormat>(sampleRate, channels, AVAudioCommonFormat::PCMFormatFloat32);
}

// Constructs directly, since standardFormat would return nil for these values.
std::shared_ptr<AVAudioFormat> AVAudioFormat::unavailable() {
    return std::make_shared<AVAudioFormat>(0.0, 0, AVAudioCommonFormat::OtherFormat);
}

// The stream's default six significant digits print 44100 as "44100", but 1000000 as "1e+06".
std::string AVAudioFormat::description() const {
    std::ostringstream text;
    text << "<AVAudioFormat: " << channelCount_ << " ch, " << sampleRate_ << " Hz"
         << (isStandard() ? ", Float32, deinterleaved>" : ">");
    return text.str();
}

// An object of another class fails the cast and compares unequal. Rates must match exactly.
bool AVAudioFormat::isEqual(const NSObject& other) const {
    const auto* format = dynamic_cast<const AVAudioFormat*>(&other);
    return format != nullptr && format->sampleRate_ == sampleRate_ && format->channelCount_ == channelCount_ &&
           format->commonFormat_ == commonFormat_;
}

} // namespace zentrova::sim
