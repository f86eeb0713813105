#pragma once

#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

class AudioStreamer;
class PCMBufferStreamAudioBus;
class StreamPlayerNodeDelegate;

// The built-in node "Zentrova.StreamPlayer": plays an online live stream (MP3 over http or https)
// into its one stereo output bus. All network and decoding work is its AudioStreamer's; the node
// forwards load, play, stop and pause to it, reports the graph's rate at every block and reads
// 16-bit stereo from the streamer's PCM queue.
//
// Control threads: construction, callAction. Audio thread: setBusFormat and produce, which may
// convert stream packets (see AudioStreamer): no block takes a lock or builds a decoder; a block
// that converts lets the decoder allocate inside its library, other blocks allocate nothing.
class StreamPlayerNode : public SingleBusAudioSourceNode {
public:
    // Key "url": loaded and played at once when not empty (the node does not wait for the network).
    // A text that is not an http or https URL is logged and the node stays idle. Throws
    // std::runtime_error with the refusal when its threads or its queues would pass their limits
    // (maxNodeThreads, maxBufferedAudioBytes).
    explicit StreamPlayerNode(const ZVAnyMap& config);
    ~StreamPlayerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;
    // True exactly for two channels; the rate and frame count are the graph's.
    bool setBusFormat(AudioBusFormat& format) override;
    // Always true; frames the stream cannot supply are zeros.
    bool produce(AudioBus& output) noexcept override;

    // The streamer, for hosts and tests that drive it directly; null when it could not be made.
    AudioStreamer* getStreamer() const { return streamer_.get(); }

private:
    // First, so it is taken before the streamer starts its threads and given back after they end.
    ResourceLimits::NodeThreads threads_;
    // Counts the stream's queues and the node's own samples against the buffered-audio limit,
    // before the streamer makes them.
    ResourceLimits::BufferedAudio held_;
    StreamPlayerNodeDelegate* delegate_ = nullptr;  // the streamer, seen as the rate's receiver
    PCMBufferStreamAudioBus* audioBus_ = nullptr;   // the streamer's PCM queue
    std::shared_ptr<AudioStreamer> streamer_;
    buffer::AudioData<float> scratch_;              // 2 x 48000 floats, one interleaved block
    std::vector<int16_t> samples_;                  // 2 x 48000 16-bit samples, read from the queue
    uint32_t numberOfChannels_ = 2;
};

} // namespace zentrova
