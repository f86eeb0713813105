#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <cstdint>

namespace zentrova::sim {

// The audio-unit calls a fault can be injected into.
enum class AudioToolboxFunction {
    InstanceNew,
    InstanceDispose,
    SetProperty,
    GetProperty,
    AddPropertyListener,
    Initialize,
    Uninitialize,
    OutputUnitStart,
    OutputUnitStop,
    Render,
};

// Test controls of the simulated audio units: failures injected by (function, property, scope,
// element), instance counts, and the hardware events a unit reports (a changed hardware rate).
// Any thread; the fault table sits behind a mutex that the device thread only takes while faults
// are armed.
class AudioToolboxControls {
public:
    AudioToolboxControls() = delete;

    static constexpr uint32_t kAny = 0xFFFFFFFFu;

    struct Fault {
        AudioToolboxFunction function = AudioToolboxFunction::SetProperty;
        uint32_t property = kAny;  // SetProperty, GetProperty, AddPropertyListener
        uint32_t scope = kAny;
        uint32_t element = kAny;
        OSStatus status = kAudioUnitErr_CannotDoInCurrentContext;
        int times = 1;             // calls that fail; negative: every call
    };

    // Fails the next matching call(s) with the fault's status.
    static void addFault(const Fault& fault);
    static void failNext(AudioToolboxFunction function, uint32_t property = kAny, uint32_t scope = kAny,
                         uint32_t element = kAny, OSStatus status = kAudioUnitErr_CannotDoInCurrentContext);
    static void failAlways(AudioToolboxFunction function, uint32_t property = kAny, uint32_t scope = kAny,
                           uint32_t element = kAny, OSStatus status = kAudioUnitErr_CannotDoInCurrentContext);
    // Forgets every fault and zeroes the counters (live instances stay what they are).
    static void reset();

    // Instances alive now; instances made with a subtype since the last reset; the last subtype made.
    static int liveInstances();
    static uint64_t instancesMade(OSType subtype);
    static OSType lastSubtypeMade();
    static bool isRunning(AudioUnit unit);

    // The hardware moved to another rate: sets the unit's output-scope format of element 0 (or the
    // input-scope format of element 1) to it and calls the stream-format listeners on this thread.
    static OSStatus changeOutputSampleRate(AudioUnit unit, Float64 rate);
    static OSStatus changeInputSampleRate(AudioUnit unit, Float64 rate);

    // Used by the units: the status a matching armed fault gives (consuming it), else noErr.
    static OSStatus check(AudioToolboxFunction function, uint32_t property = kAny, uint32_t scope = kAny,
                          uint32_t element = kAny) noexcept;
    static void noteInstanceMade(OSType subtype);
    static void noteInstanceDisposed();
};

} // namespace zentrova::sim
