#include <zentrova/graph/AudioGraphNodeState.h>

namespace zentrova {

namespace {

// What AudioBusFormatList's isSet and isPartlySet answer, read straight from the span: a
// negotiation asks these for every neighbour of every node it visits.
bool allSet(const AudioBusFormatSpan& formats) noexcept {
    for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i)
        if (!formats.getBusFormat(i).isSet())
            return false;
    return true;
}

bool anySet(const AudioBusFormatSpan& formats) noexcept {
    for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i)
        if (formats.getBusFormat(i).isSet())
            return true;
    return false;
}

} // namespace

bool AudioGraphNodeState::getIsInputFormatSet() const noexcept {
    return inputConnections.empty() || (inputFormats && allSet(*inputFormats));
}

bool AudioGraphNodeState::getIsOutputFormatSet() const noexcept {
    return outputConnections.empty() || (outputFormats && allSet(*outputFormats));
}

bool AudioGraphNodeState::getIsInputFormatPartlySet() const noexcept {
    return inputConnections.empty() || (inputFormats && anySet(*inputFormats));
}

bool AudioGraphNodeState::getIsOutputFormatPartlySet() const noexcept {
    return outputConnections.empty() || (outputFormats && anySet(*outputFormats));
}

} // namespace zentrova
