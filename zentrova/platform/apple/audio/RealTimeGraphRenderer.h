#pragma once

#include <zentrova/engines/Engine.h>

#include <memory>
#include <string>

namespace zentrova {

class ZVAudioEngine;

// The engine of type "Zentrova.Realtime": plays its graph live from the device's microphone to its
// speaker through the bridge ZVAudioEngine on the I/O-unit back end. This class builds the graph,
// forwards the microphone, Bluetooth and voice-processing switches, and starts and stops; all
// real-time work happens in the bridge.
//
// Control thread, like every object. The running graph is the bridge's until it stops: "graph" is
// refused while the engine runs. Destroying the engine stops the bridge, shuts the back end down
// (queue drained, timers and observers gone, unit disposed) and only then lets the graph go; the
// destructor waits for the audio thread, so it must not run there (canBeDestroyed says so).
class RealTimeGraphRenderer : public Engine {
public:
    // Applies each configuration entry through setValue in map order, ignoring refusals; a value
    // that does not convert throws out of the constructor (no engine is made).
    RealTimeGraphRenderer(const std::string& objectID, const ZVAnyMap& configuration);
    ~RealTimeGraphRenderer() override;

    // "graph" (a configuration map), "microphoneEnabled", "allowBluetoothA2DP", "voiceProcessingEnabled".
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // The same keys plus "isRunning"; "graph" answers the graph's object ID.
    Result<ZVAny> getValue(const std::string& key) override;
    // "start", "stop", "getState" (with the graph's state under "graph").
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Fails with "audioGraph has not been set" without a graph, and with the back end's reason when
    // the device or its unit cannot start (nothing then runs).
    Result<void> start();
    // Fails only when called on the audio thread (a listener of a node event runs there).
    Result<void> stop();
    // Fails on the audio thread: the destructor would wait there for the thread to leave the
    // graph it is still processing, and then delete that graph under it.
    Result<void> canBeDestroyed() const override;

    ZVAudioEngine& audioEngine() const;

    // The "Zentrova.Realtime" type information the built-in engine factory lists.
    static ZVAnyMap getObjectTypeInfo();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
