#pragma once

#include <zentrova/core/AudioBusFormat.h>

namespace zentrova {
class AudioBusFormatList;
}

namespace zentrova::formats {

// Small rules the nodes' format negotiations share. Negotiation runs on the audio thread; these
// neither allocate nor log.

// The format with another channel count, same rate and frames.
inline AudioBusFormat withChannels(const AudioBusFormat& format, unsigned channels) noexcept {
    return AudioBusFormat(format.sampleRate, channels, format.numberOfFrames);
}

// Puts `value` into an unset `target`. A target that is already set must equal it: a node never
// changes a format that was set on entry (its other end is already fixed), it refuses instead.
inline bool assign(AudioBusFormat& target, const AudioBusFormat& value) noexcept {
    if (target.isSet())
        return target == value;
    target = value;
    return true;
}

// The single-bus rule: one format on both sides. A set format is copied onto an unset one; false
// when both are set and differ, and when neither is set (nothing could be settled, and a node that
// answers true leaves every format set).
inline bool settle(AudioBusFormat& input, AudioBusFormat& output) noexcept {
    if (!input.isSet() && !output.isSet())
        return false;
    return AudioBusFormat::matchBusFormats(input, output);
}

// The bus mergers' rule, for inputs of `channelsPerInput` channels gathered into output 0:
// 1. Set inputs that agree are copied onto every input, and output 0 gets their rate and frames
//    with channelsPerInput x (number of inputs) channels; the inputs' own channel count is not
//    checked.
// 2. With no input set, a set output 0 gives every input its rate and frames with
//    channelsPerInput channels.
// Otherwise (set inputs that differ, or nothing known) false.
bool mergeBuses(AudioBusFormatList& inputs, AudioBusFormatList& outputs, unsigned channelsPerInput) noexcept;

// The multi-bus source's and sink's rule: every unset format takes the first set one, so buses the
// outer graph left unconnected agree too; set formats are left as they are. False when none is set.
bool fillUnset(AudioBusFormatList& formats) noexcept;

} // namespace zentrova::formats
