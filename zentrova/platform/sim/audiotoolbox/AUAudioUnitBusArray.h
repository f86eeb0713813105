#pragma once

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitBus.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zentrova::sim {

class AUAudioUnit;

enum class AUAudioUnitBusType { Input = 1, Output = 2 };

// The input or the output buses of an audio unit, in bus order. Holds its unit weakly.
class AUAudioUnitBusArray : public NSObject {
public:
    // initWithAudioUnit:busType:busses:.
    AUAudioUnitBusArray(const std::shared_ptr<AUAudioUnit>& owner, AUAudioUnitBusType busType,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses);

    size_t count() const { return busses_.size(); }
    // Nil past the end.
    std::shared_ptr<AUAudioUnitBus> objectAtIndexedSubscript(size_t index) const;
    AUAudioUnitBusType busType() const { return busType_; }
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }

    const char* className() const override { return "AUAudioUnitBusArray"; }

private:
    const std::weak_ptr<AUAudioUnit> owner_;
    const AUAudioUnitBusType busType_;
    const std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
};

} // namespace zentrova::sim
