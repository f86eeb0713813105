#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/media/AudioPlayer.h>
#include <zentrova/media/Codec.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// The built-in node "Zentrova.AudioPlayer": a source with one output bus that plays an audio file
// (loaded whole, or a WAV streamed from disk) through the AudioPlayer it owns. Built from a graph
// configuration, or directly by the offline renderer, one per input file.
//
// Control threads: construction, loading, transport, setValue/getValue (the node answers its
// properties itself) and the actions. Every path it takes passes the SDK's file-path check, which
// also resolves asset paths ("@output/take.wav"); a refused path fails the load. Audio thread:
// setBusFormat and produce. What both sides touch is the player's own atomics and the node's
// channel count, a single atomic word.
class AudioPlayerNode : public SingleBusAudioSourceNode {
public:
    // Keys: "audioFilePath", "stream", "isLoopingEnabled", "startPosition", "endPosition",
    // "loopCrossfadeMs". A value of the wrong kind, or a configured path whose extension names no
    // codec, throws and the node is not built, as does storage that would take the audio held in
    // memory past maxBufferedAudioBytes (ResourceLimits); a file that cannot be played only logs a warning. A
    // configured file plays from the first block. The player is built for the playback given
    // (AudioPlayer): the offline renderer's are built for offline playback.
    explicit AudioPlayerNode(const ZVAnyMap& config, Playback playback = Playback::RealTime);
    ~AudioPlayerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    Result<ZVAny> getValue(const std::string& key) override;

    // Takes a set format's channel count (with a warning when it differs); never refuses.
    bool setBusFormat(AudioBusFormat& format) override;
    // Renders one or two channels into the bus; channels it does not render, and the whole bus
    // when it cannot render into it, are zeroed. Always true.
    bool produce(AudioBus& bus) noexcept override;

    // The codec from the path's extension (throws std::invalid_argument for an unknown one).
    bool load(const std::string& path);
    bool load(const std::string& path, Codec codec);
    bool load(const std::vector<uint8_t>& bytes, Codec codec);
    bool load(AudioBuffer<float> buffer, bool copy);
    bool stream(const std::string& path);
    bool stream(const std::string& path, Codec codec);
    // The caller keeps the source alive until it is replaced or the node is destroyed.
    void setSource(AudioPlayerSource* source);

    void play();
    void pause();
    void stop();
    bool isPlaying() const;
    bool isLoopingEnabled();
    void setLoopingEnabled(bool enabled);
    double getDuration();
    double getPosition();
    void setPosition(double seconds);
    double getStartPosition();
    void setStartPosition(double seconds);
    double getEndPosition();
    void setEndPosition(double seconds);
    double getLoopCrossfade();
    void setLoopCrossfade(double milliseconds);
    unsigned getSourceSampleRate();
    unsigned getSourceNumberOfChannels();

    // The channel count the node renders into its bus (2 unless set or negotiated otherwise).
    void setNumberOfChannels(unsigned count);
    unsigned getNumberOfChannels() const;

private:
    // The path to open: without "file://", resolved and checked by the SDK's file-path policy.
    // False (logged) when the check refuses it.
    bool checkedPath(const std::string& path, std::string& checked) const;
    void takeSourceChannelsIfUnset();
    Result<ZVAny> handleLoad(const ZVAnyMap& parameters, bool streamed);

    AudioPlayer player_;
    std::atomic<uint32_t> numberOfChannels_{2};
    // Counted before the scratch is made, as the player counts its own storage.
    ResourceLimits::BufferedAudio heldScratch_;
    buffer::AudioData<float> scratch_;
};

} // namespace zentrova
