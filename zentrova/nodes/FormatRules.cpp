/*
 * Settles the formats of several buses in place: one rule ties many inputs to a single merged
 * output, the other spreads a known format over a list.
 */
#include <zentrova/nodes/FormatRules.h>

#include <zentrova/core/AudioBusFormatList.h>

namespace zentrova::formats {

bool mergeBuses(AudioBusFormatList& inputs, AudioBusFormatList& outputs, unsigned channelsPerInput) noexcept {
    const unsigned inputCount = inputs.getNumberOfBuses();
    if (outputs.getNumberOfBuses() == 0)
        return false;
    AudioBusFormat& output = outputs.getBusFormat(0);
    if (inputs.isPartlySet()) {
        if (!AudioBusFormatList::matchBusFormats(inputs))
            return false;
        // Three inputs with channelsPerInput 2 ask for 6 channels; an output already set to
        // another format makes assign answer false.
        return assign(output, withChannels(inputs.getBusFormat(0), channelsPerInput * inputCount));
    }
    if (!output.isSet())
        return false;
    const AudioBusFormat input = withChannels(output, channelsPerInput);
    for (unsigned i = 0; i < inputCount; ++i)
        inputs.getBusFormat(i) = input;
    return true;
}

bool fillUnset(AudioBusFormatList& formats) noexcept {
    const AudioBusFormat* first = nullptr;
    for (unsigned i = 0; i < formats.getNumberOfBuses() && first == nullptr; ++i)
        if (formats.getBusFormat(i).isSet())
            first = &formats.getBusFormat(i);
    if (first == nullptr)
        return false;
    // The lowest set bus wins: with bus 0 unset, bus 1 at 48000 and bus 2 at 44100, bus 0 takes
    // 48000 and bus 2 keeps 44100.
    const AudioBusFormat format = *first;
    for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i)
        if (!formats.getBusFormat(i).isSet())
            formats.getBusFormat(i) = format;
    return true;
}

} // namespace zentrova::formats
