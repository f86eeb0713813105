/*
 * Creates buses through a factory that refuses a null or non-standard format, so the constructor
 * can rely on having one.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitBus.h>

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

namespace zentrova::sim {

// Reads the channel count through format_, which is declared first and so already set; a null
// format would be dereferenced here.
AUAudioUnitBus::AUAudioUnitBus(std::shared_ptr<AVAudioFormat> format)
    : format_(std::move(format)), maximumChannelCount_(format_->channelCount()) {}

std::shared_ptr<AUAudioUnitBus> AUAudioUnitBus::make(const std::shared_ptr<AVAudioFormat>& format,
                                                     std::shared_ptr<NSError>* error) {
    // Taken before the format is looked at, so an armed failure is used up and reported even when
    // the format is bad too.
    std::shared_ptr<NSError> failure = AUAudioUnitControls::takeFailure(AUAudioUnitControls::Step::BusCreation);
    if (failure == nullptr && (format == nullptr || !format->isStandard()))
        failure = NSError::withDescription(NSOSStatusErrorDomain, kAudioUnitErr_FormatNotSupported,
                                           "The format is not supported by the bus.");
    if (failure != nullptr) {
        if (error != nullptr)
            *error = failure;
        return nullptr;
    }
    return std::make_shared<AUAudioUnitBus>(format);
}

} // namespace zentrova::sim
