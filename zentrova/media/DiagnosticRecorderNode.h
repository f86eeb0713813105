#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/media/Codec.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// The built-in node "Zentrova.DiagnosticRecorder": passes its input through unchanged and keeps
// the newest "sampleSeconds" of it in memory, so that the action "dump" can write the recent past
// to WAV files (after a user reports a glitch, say).
//
// The memory lives in taps: pass-through nodes with a rolling buffer and a name. The node runs its
// own audio through its tap "recording"; application code may make more with createTap and place
// them anywhere in a graph. One dump writes every tap, one file per tap, under one base path.
//
// A tap's storage is allocated once, for sampleSeconds x 48000 frames of two channels: faster
// rates keep fewer seconds, and channels beyond the second pass through without being kept. A
// format change empties the buffer in place; the audio thread never allocates.
//
// Threads: process runs on the audio thread (of every graph holding a tap); dump, the action and
// "currentFrames" on control threads. While a dump runs no tap writes: a tap checks the dump flag
// before each block and publishes that it is writing, and the dump waits (at most 250 ms) until
// no block that began before it still writes, then reads the buffers. No lock is taken.
class DiagnosticRecorderNode : public SingleBusAudioProcessorNode {
public:
    static constexpr int32_t DEFAULT_SAMPLE_SECONDS = 30;
    // Frames of storage per second of "sampleSeconds", and the channels a tap keeps.
    static constexpr uint32_t STORAGE_FRAMES_PER_SECOND = 48000;
    static constexpr uint32_t MAX_KEPT_CHANNELS = 2;

    class TapNode : public SingleBusAudioProcessorNode {
    public:
        // Control thread. Allocates the tap's storage; throws std::runtime_error with the refusal
        // when it would take the audio held in memory past maxBufferedAudioBytes (ResourceLimits).
        TapNode(const std::string& name, DiagnosticRecorderNode* parent);
        ~TapNode() override;

        const std::string& getName() const { return name_; }

        // Audio thread. Matches the two formats and, when they agree, empties the buffer for the
        // input's rate and channels.
        bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
        // Audio thread. Keeps the newest frames (unless a dump runs) and copies input to output.
        bool process(AudioBus& input, AudioBus& output) noexcept override;

        // Control thread, only inside the parent's dump (false otherwise): writes the buffered
        // frames, oldest first, to base path + "_" + name + "." + the codec's extension (no "_"
        // part for an empty name). False when nothing is buffered, the audio thread does not let
        // go within 250 ms, or the file is not written.
        bool dump(const std::string& basePath, Codec codec);

    private:
        // Audio thread, between beginWrite and endWrite.
        void reset(uint32_t sampleRate, uint32_t channels) noexcept;
        void append(const AudioBuffer<float>& input) noexcept;
        bool beginWrite() noexcept;
        void endWrite() noexcept;

        const std::string name_;
        DiagnosticRecorderNode* const parent_;
        // Counts the storage against the buffered-audio limit, from before it is allocated.
        ResourceLimits::BufferedAudio counted_;
        buffer::AudioData<float> storage_;
        const uint32_t storageFrames_;
        // The buffer: audio thread only, read by a dump once the handshake has passed.
        uint32_t capacity_ = 0;
        uint32_t keptChannels_ = 2;
        uint32_t writeIndex_ = 0;
        uint32_t held_ = 0;
        bool resetPending_ = false;
        std::atomic<uint32_t> channelCount_{2};
        std::atomic<uint32_t> sampleRate_{48000};
        std::atomic<bool> writing_{false};
    };

    // Key: "sampleSeconds" (at least 1; default 30). A value that does not convert throws the
    // conversion's exception; 0 or a length whose storage cannot be counted in 32 bits throws
    // std::invalid_argument naming the key.
    explicit DiagnosticRecorderNode(const ZVAnyMap& config);
    // Destroys the taps: remove them from any graph first.
    ~DiagnosticRecorderNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. A new tap, owned by this node; the caller may connect it anywhere.
    TapNode* createTap(const std::string& name);

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

    // Control thread. Writes every tap (each tried even after one failed); true when all wrote.
    // False at once while another dump runs. With waitForAudioThread the dump also waits (at most
    // 250 ms) until the audio thread has seen it, and fails when it does not.
    bool dump(const std::string& basePath, Codec codec, bool waitForAudioThread);

    uint32_t getSampleSeconds() const { return sampleSeconds_; }
    // Frames passed while no dump ran.
    uint64_t getCurrentFrames() const;

private:
    Result<ZVAny> handleDump(const ZVAnyMap& parameters);
    // Any thread: no tap may write now.
    bool isFrozen() const noexcept;

    const uint32_t sampleSeconds_;
    std::vector<std::unique_ptr<TapNode>> taps_;
    TapNode* recordingTap_ = nullptr;
    std::atomic<bool> freeze_{false};
    std::atomic<bool> dumping_{false};
    std::atomic<uint64_t> frames_{0};
    // Set by a dump for its taps (control thread only).
    bool dumpWaitsForAudioThread_ = false;
};

} // namespace zentrova
