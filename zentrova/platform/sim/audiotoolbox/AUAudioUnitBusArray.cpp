/*
 * Holds a fixed list of buses with a weak link to their unit, so a unit can own its array without
 * a reference cycle.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitBusArray.h>

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>

namespace zentrova::sim {

AUAudioUnitBusArray::AUAudioUnitBusArray(const std::shared_ptr<AUAudioUnit>& owner, AUAudioUnitBusType busType,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses)
    : owner_(owner), busType_(busType), busses_(std::move(busses)) {}

// With two buses, indexes 0 and 1 answer a bus and 2 answers null.
std::shared_ptr<AUAudioUnitBus> AUAudioUnitBusArray::objectAtIndexedSubscript(size_t index) const {
    return index < busses_.size() ? busses_[index] : nullptr;
}

} // namespace zentrova::sim
