#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>

namespace zentrova::sim {

// One bus of an audio unit: its format and the most channels it takes.
//
// Assumed platform behaviour: a bus is made in a format and refuses one it cannot carry (here a
// nil or non-standard format) with an error; AUAudioUnitControls can make the next creation fail.
class AUAudioUnitBus : public NSObject {
public:
    // initWithFormat:error:. Nil with *error set on failure.
    static std::shared_ptr<AUAudioUnitBus> make(const std::shared_ptr<AVAudioFormat>& format,
                                                std::shared_ptr<NSError>* error);

    const std::shared_ptr<AVAudioFormat>& format() const { return format_; }
    uint32_t maximumChannelCount() const { return maximumChannelCount_; }
    void setMaximumChannelCount(uint32_t count) { maximumChannelCount_ = count; }

    const char* className() const override { return "AUAudioUnitBus"; }

    explicit AUAudioUnitBus(std::shared_ptr<AVAudioFormat> format);

private:
    std::shared_ptr<AVAudioFormat> format_;
    uint32_t maximumChannelCount_;
};

} // namespace zentrova::sim
