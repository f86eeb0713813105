#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>
#include <zentrova/platform/sim/hardware/AudioHardwareClient.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zentrova::sim {

class AudioHardware;

// One I/O unit instance (what an AudioUnit points to): its properties, callbacks and listeners,
// and, while started, the client of the simulated hardware.
//
// Properties, callbacks and listeners change on control threads and only while the unit is not
// running, so the device thread reads them without a lock: start publishes them by starting the
// device thread, stop joins it. A change while running is refused.
struct ComponentInstanceRecord final : public AudioHardwareClient {
    explicit ComponentInstanceRecord(OSType subtype);
    ~ComponentInstanceRecord() override;

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32* size) const;
    OSStatus addListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    OSStatus removeListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus start();
    OSStatus stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // Device thread, inside the input callback.
    OSStatus renderInput(UInt32 frames, AudioBufferList* data) noexcept;
    // The hardware's side of a format changed: store it and tell the listeners on this thread.
    void changeHardwareRate(AudioUnitScope scope, AudioUnitElement element, Float64 rate);

    void deviceCycle(const AudioCycle& cycle) noexcept override;

    const OSType subtype;

private:
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* userData;
    };
    void notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    AudioStreamBasicDescription* format(AudioUnitScope scope, AudioUnitElement element);
    const AudioStreamBasicDescription* format(AudioUnitScope scope, AudioUnitElement element) const;

    // Control threads, while not running.
    mutable std::mutex mutex_;  // listeners and formats against a rate change from another thread
    std::vector<Listener> listeners_;
    AudioStreamBasicDescription formats_[2][2];  // [scope input/output][element 0/1]
    uint32_t enableIO_[2] = {1, 0};               // element 0 output on, element 1 input off
    AURenderCallbackStruct inputCallback_;
    AURenderCallbackStruct renderCallback_;
    bool initialized_ = false;
    std::shared_ptr<AudioHardware> hardware_;     // the device this unit started on
    // Device thread.
    const AudioCycle* cycle_ = nullptr;
    std::unique_ptr<unsigned char[]> outputList_;  // an AudioBufferList for the hardware outputs
    std::atomic<bool> running_{false};
};

} // namespace zentrova::sim
