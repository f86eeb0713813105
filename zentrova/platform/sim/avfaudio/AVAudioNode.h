#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioBufferListStorage.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>
#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova::sim {

class AVAudioEngine;

using AVAudioNodeBus = uint32_t;
using AVAudioFrameCount = uint32_t;

// What every node of one device cycle shares: the cycle's time stamp and microphone samples.
struct AVAudioRenderCycle {
    const AudioTimeStamp* timestamp = nullptr;
    const float* const* deviceInput = nullptr;
    uint32_t deviceInputChannels = 0;
};

// A node of the platform audio engine. Nodes are attached to one engine at a time and connected
// bus to bus with a format; the engine pulls the chain that ends in its output node once per
// device cycle, each node pulling its inputs as it renders.
//
// Assumed platform behaviour: a bus's format is the format of its connection, or the node's own
// when it is not connected; rates never change along a chain (every format here is the device's
// rate: the engine refuses to start otherwise, where the platform would convert).
//
// Threads: formats and connections belong to the engine's control thread; renderOutput and what it
// calls run on the device thread and neither lock nor allocate.
class AVAudioNode : public NSObject {
public:
    std::shared_ptr<AVAudioEngine> engine() const { return engine_.lock(); }

    virtual uint32_t numberOfInputs() const { return 1; }
    virtual uint32_t numberOfOutputs() const { return 1; }
    std::shared_ptr<AVAudioFormat> inputFormatForBus(AVAudioNodeBus bus) const;
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const;
    // Seconds.
    virtual double latency() const { return 0.0; }

    const char* className() const override { return "AVAudioNode"; }

    // --- Used by AVAudioEngine ---------------------------------------------------------------

    // The node's own formats, for buses without a connection.
    virtual std::shared_ptr<AVAudioFormat> defaultInputFormat(AVAudioNodeBus bus) const;
    virtual std::shared_ptr<AVAudioFormat> defaultOutputFormat(AVAudioNodeBus bus) const;
    // An input bus that is free for a new connection (the mixer's next one; bus 0 elsewhere).
    virtual AVAudioNodeBus nextAvailableInputBus() const { return 0; }

    // Control thread, before the device starts: the upstream node of each input bus (null when
    // unconnected) with the connection's channel count; storage for cycles of up to maxFrames.
    struct Upstream {
        AVAudioNode* node = nullptr;
        uint32_t channels = 0;
    };
    virtual void prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames);

    // Device thread: renders `frames` frames of output bus 0 into `output`, whose buffers have
    // memory for them. A failure status leaves the output to the caller (which silences it).
    virtual OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept = 0;

protected:
    // Device thread: pulls input bus i into its own storage; null when the bus is unconnected or
    // upstream failed (status says which; 0 for unconnected).
    const AudioBufferList* pullInput(size_t bus, const AVAudioRenderCycle& cycle, uint32_t frames,
                                     OSStatus* status) noexcept;
    size_t inputCount() const { return pulled_.size(); }

    // Copies (or adds) frames of every channel of `from` into `to`: equal counts channel by channel,
    // mono into every channel, several into mono as their mean, otherwise the common channels.
    static void mixChannels(const AudioBufferList& from, AudioBufferList& to, uint32_t frames, bool add) noexcept;
    static void clear(AudioBufferList& list, uint32_t frames) noexcept;

private:
    friend class AVAudioEngine;
    std::weak_ptr<AVAudioEngine> engine_;

    struct Pulled {
        AVAudioNode* node = nullptr;
        std::vector<float> samples;
        std::unique_ptr<AudioBufferListStorage> list;
        uint32_t maxFrames = 0;
    };
    std::vector<Pulled> pulled_;
};

} // namespace zentrova::sim
