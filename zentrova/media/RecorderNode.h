#pragma once

#include <zentrova/core/AudioData.h>
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/Counter.h>
#include <zentrova/core/FileWriter.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/media/Codec.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova {

// The built-in node "Zentrova.Recorder": records its one input bus and, at stop, encodes what it
// recorded into an audio file. While recording it never encodes: blocks go as raw 32-bit floats
// (host byte order, interleaved, no header) into a temporary file of its own in the SDK temporary
// directory, "tmp_recording_<pid>_<n>", which is made at each start and deleted at stop (once the
// final file is written or has failed) and with the node, whatever way the recording ends.
//
// Real-time mode (the default): the audio thread only copies each block into a 144000-frame ring
// (3 s at 48 kHz); a writer thread drains the ring into the temporary file about once a second, so
// the audio thread never touches the disk. A block that does not fit the ring is dropped whole.
// Non-real-time mode: consume drains on the calling thread, block by block (the offline renderer).
//
// Control threads: construction, start, stop, values and actions. Audio thread: setBusFormat and
// consume, which take no lock and allocate nothing. What crosses between them: the recording
// flag, the input rate, the recording rate and the rate-change flag (atomic words) and the ring.
// The mode in force at start governs the whole recording.
class RecorderNode : public SingleBusAudioSinkNode {
public:
    // Ring capacity in frames.
    static constexpr uint32_t RING_FRAMES = 144000;
    static constexpr uint32_t MAX_CHANNELS = 64;
    static constexpr uint32_t MIN_SAMPLE_RATE = 1000;
    static constexpr uint32_t MAX_SAMPLE_RATE = 768000;

    // Shared by all recorders; each draws the next value for its temporary file name.
    static Counter counter;

    // Keys: "numberOfRecordedChannels" (1 to 64, default 2) and "recordingSampleRate" (0, the
    // first negotiated rate, or 1000 to 768000). A value out of range throws std::invalid_argument
    // naming the key; a value that does not convert throws the conversion's exception.
    explicit RecorderNode(const ZVAnyMap& config);
    // Stops a writer thread and deletes the temporary file; a running recording is not saved.
    ~RecorderNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // "isRealTime" (bool).
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "isRealTime", "isRecording".
    Result<ZVAny> getValue(const std::string& key) override;

    // Audio thread. Fixes the recording rate from the first set format when it is still 0; true
    // exactly when the channel count is the recorded one. Never changes the format.
    bool setBusFormat(AudioBusFormat& format) override;
    // Audio thread (or the calling thread in non-real-time mode). Always true.
    bool consume(AudioBus& input) noexcept override;

    void setIsRealtime(bool realtime);
    bool getIsRealtime() const;
    bool getIsRecording() const;

    // Control thread. Empties (or creates) the temporary file and starts recording; does nothing
    // while a recording runs. Throws std::runtime_error "Could not open output stream for path: "
    // + path when the temporary file cannot be opened; the node stays idle then.
    void start();
    // Control thread. Ends the recording, writes the final file at path, as given (asset paths
    // are resolved by the callers), and deletes the temporary file. False when idle or when the
    // file was not written (logged).
    bool stop(const std::string& path, Codec codec);

    // The temporary file's path, fixed at construction.
    const std::string& getTemporaryFilePath() const;

private:
    Result<ZVAny> handleStop();
    void startWriterThread();
    void stopWriterThread();
    void recorderThreadProcess();
    // Consumer side of the ring: moves what it holds into the temporary file, converted to the
    // recording rate. endOfInput flushes the converter's tail (only at stop).
    void appendDataToTemporaryFile(bool endOfInput);
    void writeConverted(const float* interleaved, uint32_t frames, unsigned inputRate, unsigned recordingRate);
    void writeToTemporaryFile(const float* interleaved, uint32_t frames);
    bool saveFile(const std::string& path, Codec codec);
    // WAV: converted and written piece by piece from the temporary file, so neither the time nor
    // the memory of a stop grows with more than the recording's own size on disk.
    bool saveWavFile(const std::string& path);

    const std::string temporaryFileName_;
    const uint32_t channels_;
    AudioRingBuffer<float> ring_;
    buffer::AudioData<float> drainScratch_;
    buffer::AudioData<float> interleaveScratch_;
    std::unique_ptr<filesystem::FileWriter> writer_;
    const std::string temporaryFilePath_;
    std::atomic<uint32_t> inputSampleRate_{44100};
    std::atomic<bool> inputRateChanged_{false};
    std::atomic<uint32_t> recordingSampleRate_;
    Resampler resampler_;
    buffer::AudioData<float> resampleScratch_;
    std::thread writerThread_;
    std::condition_variable wake_;
    std::mutex wakeMutex_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> recording_{false};
    std::string outputFilePath_ = "@output/recording.wav";
    std::atomic<bool> realtime_{true};
    // The mode of the recording under way (fixed at start).
    std::atomic<bool> recordingRealtime_{true};
};

} // namespace zentrova
