/*
 * Gives audio tests a gain graph to play, a back end to inspect and a way to count allocations on
 * the audio path. The graph helpers turn an id and a gain into a nested configuration map, then
 * into an AudioGraph the caller owns. RecordingBackEnd keeps what its setters receive in public
 * fields and counts starts and stops, so a test can check calls without a device. AllocationProbe
 * sits in front of a real delegate, passes each block through and brackets a run of them with an
 * AllocationCounter.
 */
#pragma once

#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/apple/audio/AudioEngineProtocol.h>
#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>

#include <tests/support/AllocationCounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace zentrova::test {

// Start-up once per process, with the temporary directory under /tmp.
inline void initializeSdkOnce() {
    if (!ZentrovaSDK::isInitialized()) {
        // A fatal assertion returns from this helper alone, so a SetUp that calls it still runs
        // its remaining lines after a failure.
        ASSERT_TRUE(Zentrova::initialize({}).isSuccess());
    }
}

// input -> "Zentrova.Gain" (gain) -> output; without `connectOutput` the gain feeds nothing.
inline ZVAnyMap gainGraphConfig(const std::string& id, float gain, bool connectOutput = true) {
    // The node id is derived from the graph id: "a" gives "a-gain". Graphs with different ids
    // therefore also get different node ids.
    ZVAnyVector connections{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny(id + "-gain")}})};
    if (connectOutput)
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id + "-gain")}, {"destinationNode", ZVAny("outputNode")}}));
    return ZVAnyMap{
        {"id", ZVAny(id)},
        {"config", ZVAny(ZVAnyMap{
                       {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                                  {"id", ZVAny(id + "-gain")},
                                                                  {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(gain)}})}})})},
                       {"connections", ZVAny(connections)},
                   })},
    };
}

inline std::unique_ptr<AudioGraph> makeGainGraph(const std::string& id, float gain, bool connectOutput = true) {
    std::unique_ptr<ZentrovaObject> made(ZentrovaObjectFactory::createGraph(gainGraphConfig(id, gain, connectOutput), nullptr));
    auto* graph = dynamic_cast<AudioGraph*>(made.get());
    // Ownership moves only when the cast succeeds. Otherwise `made` still deletes whatever the
    // factory returned, and the caller gets a null pointer to check.
    if (graph != nullptr)
        made.release();
    return std::unique_ptr<AudioGraph>(graph);
}

// A back end that only records what the bridge asks of it.
class RecordingBackEnd : public AudioEngineProtocol {
public:
    bool useThirdPartyEchoCanceller() const override { return thirdParty; }
    void setUseThirdPartyEchoCanceller(bool v) override { thirdParty = v; }
    bool isVoiceProcessingEnabled() const override { return true; }
    // Compares totals, not the last call: after two starts and one stop it still answers true.
    bool engineShouldRun() const override { return starts > stops; }
    bool needsEchoCancellation() const override { return false; }
    bool shouldRecord() const override { return record; }
    void setShouldRecord(bool v) override { record = v; }
    bool mixWithOthers() const override { return mix; }
    void setMixWithOthers(bool v) override { mix = v; }
    bool allowBluetoothA2DP() const override { return a2dp; }
    void setAllowBluetoothA2DP(bool v) override { a2dp = v; }
    bool isCurrentOutputA2DP() const override { return false; }
    std::string currentInputRoute() const override { return "MicrophoneBuiltIn"; }
    std::string currentOutputRoute() const override { return "Speaker"; }
    // Held weakly, so the back end does not keep the delegate alive and answers null once its
    // owner has let it go.
    std::shared_ptr<RouteChangeDelegate> routeChangeDelegate() const override { return routeDelegate.lock(); }
    void setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> d) override { routeDelegate = std::move(d); }
    AudioProcessorDelegate* audioDelegate() const override { return delegate.load(); }
    void setAudioDelegate(AudioProcessorDelegate* d) override { delegate.store(d); }
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const override { return state; }
    // Goes through the other overload, so a plain start counts once and leaves 10.0 in
    // `lastDuration`.
    void start() override { startWithPreferredIOBufferDuration(10.0); }
    void startWithPreferredIOBufferDuration(double ms) override {
        ++starts;
        lastDuration = ms;
    }
    void stop() override { ++stops; }
    void reconfigureWithShouldRecord(bool) override {}

    bool thirdParty = false, record = false, mix = false, a2dp = false;
    std::atomic<int> starts{0}, stops{0};
    double lastDuration = 0.0;
    std::weak_ptr<RouteChangeDelegate> routeDelegate;
    std::atomic<AudioProcessorDelegate*> delegate{nullptr};
    std::shared_ptr<const AudioSessionState> state;
};

// Forwards every block to another delegate and counts what the device thread allocates between
// its second block and block 2 + `window`.
class AllocationProbe : public AudioProcessorDelegate {
public:
    // The target is kept by reference and must outlive the probe.
    AllocationProbe(AudioProcessorDelegate& target, int window) : target_(target), window_(window) {}
    bool audioProcessingCallback(float* const* buffers, uint32_t in, uint32_t out, uint32_t frames, uint32_t rate,
                                 uint64_t hostTime) noexcept override {
        ++blocks_;
        // Blocks count from 1. The counter is created before block 2 is forwarded, so the work of
        // block 2 is included and that of block 1 is not. With a window of 3, blocks 2 to 5 are
        // measured.
        if (blocks_ == 2)
            counter_ = new AllocationCounter();
        const bool processed = target_.audioProcessingCallback(buffers, in, out, frames, rate, hostTime);
        if (blocks_ == 2 + window_) {
            // The count is taken before the counter is deleted and published through the atomic,
            // so a test thread can read it.
            allocations.store(counter_->getAllocationCount());
            delete counter_;
            counter_ = nullptr;
        }
        return processed;
    }
    // Stays -1 until the window is complete, which tells "not measured yet" from a measured zero.
    std::atomic<int64_t> allocations{-1};

private:
    AudioProcessorDelegate& target_;
    const int window_;
    int blocks_ = 0;
    AllocationCounter* counter_ = nullptr;
};

} // namespace zentrova::test
