/*
 * Holds the process-wide fault table and instance counts that the simulated audio units consult. A
 * test arms faults here; a unit's call asks check before doing its work and returns any non-zero
 * answer as its own result. The table, the per-subtype counts and the last subtype share one
 * mutex, while the armed count and the live count are atomics that can be read without it. The
 * rate changes and the running query bypass this state and go straight to the unit.
 */
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>

#include <zentrova/platform/sim/audiotoolbox/ComponentInstanceRecord.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace zentrova::sim {

namespace {

struct ControlsRegistry {
    std::mutex mutex;
    std::vector<AudioToolboxControls::Fault> faults;
    // Mirrors faults.size(). It is stored under the mutex after each change of the vector, which
    // lets check skip the lock when it reads 0.
    std::atomic<size_t> armed{0};
    std::atomic<int> live{0};
    std::map<OSType, uint64_t> made;
    OSType lastSubtype = 0;
};

ControlsRegistry& controlsRegistry() {
    static ControlsRegistry* r = new ControlsRegistry(); // never destroyed: units may be disposed during static teardown
    return *r;
}

// The wildcard works only on the fault's side. A call that passes kAny because it has no such
// argument, as initialize does for scope, is not matched by a fault armed for scope 1.
bool matches(uint32_t wanted, uint32_t actual) {
    return wanted == AudioToolboxControls::kAny || wanted == actual;
}

} // namespace

void AudioToolboxControls::addFault(const Fault& fault) {
    ControlsRegistry& r = controlsRegistry();
    std::lock_guard lock(r.mutex);
    r.faults.push_back(fault);
    r.armed.store(r.faults.size(), std::memory_order_release);
}

void AudioToolboxControls::failNext(AudioToolboxFunction function, uint32_t property, uint32_t scope,
                                    uint32_t element, OSStatus status) {
    addFault(Fault{function, property, scope, element, status, 1});
}

void AudioToolboxControls::failAlways(AudioToolboxFunction function, uint32_t property, uint32_t scope,
                                      uint32_t element, OSStatus status) {
    // A negative count never passes the times > 0 test in check, so the fault stays armed until
    // reset.
    addFault(Fault{function, property, scope, element, status, -1});
}

// The live count is left alone because existing units still subtract themselves when they are
// disposed.
void AudioToolboxControls::reset() {
    ControlsRegistry& r = controlsRegistry();
    std::lock_guard lock(r.mutex);
    r.faults.clear();
    r.armed.store(0, std::memory_order_release);
    r.made.clear();
    r.lastSubtype = 0;
}

OSStatus AudioToolboxControls::check(AudioToolboxFunction function, uint32_t property, uint32_t scope,
                                     uint32_t element) noexcept {
    ControlsRegistry& r = controlsRegistry();
    // No faults armed (the steady state): no lock on the device thread.
    if (r.armed.load(std::memory_order_acquire) == 0)
        return noErr;
    std::lock_guard lock(r.mutex);
    // Faults are tried in the order they were armed and the first match ends the search, so two
    // failNext calls with different statuses for the same call are delivered one after the other.
    for (size_t i = 0; i < r.faults.size(); ++i) {
        Fault& f = r.faults[i];
        if (f.function != function || !matches(f.property, property) || !matches(f.scope, scope) ||
            !matches(f.element, element))
            continue;
        // Copied out first, because the erase below invalidates f.
        const OSStatus status = f.status;
        // With times at 2, the first match leaves 1 and the second reaches 0 and removes the
        // entry.
        if (f.times > 0 && --f.times == 0) {
            r.faults.erase(r.faults.begin() + static_cast<std::ptrdiff_t>(i));
            r.armed.store(r.faults.size(), std::memory_order_release);
        }
        return status;
    }
    return noErr;
}

void AudioToolboxControls::noteInstanceMade(OSType subtype) {
    ControlsRegistry& r = controlsRegistry();
    r.live.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(r.mutex);
    ++r.made[subtype];
    r.lastSubtype = subtype;
}

void AudioToolboxControls::noteInstanceDisposed() { controlsRegistry().live.fetch_sub(1, std::memory_order_acq_rel); }

int AudioToolboxControls::liveInstances() { return controlsRegistry().live.load(std::memory_order_acquire); }

uint64_t AudioToolboxControls::instancesMade(OSType subtype) {
    ControlsRegistry& r = controlsRegistry();
    std::lock_guard lock(r.mutex);
    // find rather than operator[], so asking about a subtype that was never made adds no entry.
    const auto it = r.made.find(subtype);
    return it == r.made.end() ? 0 : it->second;
}

OSType AudioToolboxControls::lastSubtypeMade() {
    ControlsRegistry& r = controlsRegistry();
    std::lock_guard lock(r.mutex);
    return r.lastSubtype;
}

bool AudioToolboxControls::isRunning(AudioUnit unit) { return unit != nullptr && unit->isRunning(); }

OSStatus AudioToolboxControls::changeOutputSampleRate(AudioUnit unit, Float64 rate) {
    if (unit == nullptr)
        return kAudio_ParamError;
    unit->changeHardwareRate(kAudioUnitScope_Output, 0, rate);
    return noErr;
}

OSStatus AudioToolboxControls::changeInputSampleRate(AudioUnit unit, Float64 rate) {
    if (unit == nullptr)
        return kAudio_ParamError;
    unit->changeHardwareRate(kAudioUnitScope_Input, 1, rate);
    return noErr;
}

} // namespace zentrova::sim
