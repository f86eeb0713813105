#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>

#include <memory>

namespace zentrova::sim {

// Test controls of the audio-unit classes: the next bus creation or base construction fails.
// Any thread (a mutex around the armed failures).
class AUAudioUnitControls {
public:
    AUAudioUnitControls() = delete;

    enum class Step { BusCreation, UnitConstruction };

    // The next step of that kind fails with the error (nil: a generic OSStatus error).
    static void failNext(Step step, std::shared_ptr<NSError> error = nullptr);
    // Forgets every armed failure.
    static void reset();

    // Used by the classes: the armed failure of the step (consumed), else nil.
    static std::shared_ptr<NSError> takeFailure(Step step);
};

} // namespace zentrova::sim
