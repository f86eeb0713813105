#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::sim {

enum class AVAudioCommonFormat { OtherFormat = 0, PCMFormatFloat32 = 1 };

// An audio format as the platform audio engine and its nodes describe buses and connections.
//
// Assumed platform behaviour: the standard format is 32-bit float with one buffer per channel
// (deinterleaved); making one with a rate that is not above 0 or with no channels gives nil; a
// node bus that has no device behind it reports a format of 0 Hz and 0 channels. Immutable.
class AVAudioFormat : public NSObject {
public:
    // initStandardFormatWithSampleRate:channels:. Nil for a rate not above 0 (or not a number) or 0
    // channels.
    static std::shared_ptr<AVAudioFormat> standardFormat(double sampleRate, uint32_t channels);
    // The format a bus without a device reports: 0 Hz, 0 channels, not standard.
    static std::shared_ptr<AVAudioFormat> unavailable();

    double sampleRate() const { return sampleRate_; }
    uint32_t channelCount() const { return channelCount_; }
    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    bool isStandard() const { return commonFormat_ == AVAudioCommonFormat::PCMFormatFloat32; }
    bool isInterleaved() const { return false; }

    const char* className() const override { return "AVAudioFormat"; }
    // "<AVAudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>".
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;

    AVAudioFormat(double sampleRate, uint32_t channelCount, AVAudioCommonFormat commonFormat);

private:
    const double sampleRate_;
    const uint32_t channelCount_;
    const AVAudioCommonFormat commonFormat_;
};

} // namespace zentrova::sim
