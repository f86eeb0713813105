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
// Real-time mode (the default): the audio thread only copies each block into a ring that holds
// three seconds at the highest rate known when the recording starts (at least 144000 frames); a
// writer thread drains the ring into the temporary file about once a second, and sooner whenever
// the ring is a third full (blocks at a rate no start knew), so the audio thread never touches
// the disk. A block that does not fit the ring is dropped whole and counted, and the drain logs
// the frames lost. The ring and the drain's scratch are made (and written through) by the start
// of the first real-time recording that needs them, before the audio thread can reach them.
// Non-real-time mode: consume writes each block on the calling thread (the offline renderer),
// without a ring; the rate converter and its scratch are made by the first block that needs them.
// Either way the temporary file is written in large blocks, and read back in large blocks at stop.
//
// Control threads: construction, start, stop, values and actions. Audio thread: setBusFormat and
// consume, which take no lock and allocate nothing. What crosses between them: the recording
// flag, the input rate, the recording rate, the rate-change flag, the dropped-frame count and the
// consume-in-progress flag (atomic words) and the ring. The mode in force at start governs the
// whole recording; stop waits for a consume under way to leave before it drains and closes, so a
// block consumed on another thread never meets a closing file.
class RecorderNode : public SingleBusAudioSinkNode {
public:
    // Least ring capacity in frames (3 s at 48 kHz); the ring holds RING_SECONDS at higher rates.
    static constexpr uint32_t RING_FRAMES = 144000;
    static constexpr uint32_t RING_SECONDS = 3;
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
    // Frames of the current (or last) recording dropped because the ring had no room for them.
    uint64_t getDroppedFrameCount() const;
    // Frames the ring holds now (it is sized again at each start); in non-real-time mode, the
    // frames a ring would hold, the most one block may bring.
    uint32_t getRingFrames() const;

private:
    // What draining the ring and converting the rate need, one piece of the drain's length each.
    struct Staging {
        explicit Staging(uint32_t channels);
        buffer::AudioData<float> planar;
        buffer::AudioData<float> interleaved;
        Resampler resampler;
        buffer::AudioData<float> converted;
    };

    Result<ZVAny> handleStop();
    // Control thread, in start: the ring (real-time mode) or only its size (non-real-time mode)
    // for the rates known now. Throws std::bad_alloc when a real-time recording has no ring at all.
    void prepareRing(bool realtime);
    // The staging, made when missing; false when it cannot be made. Never throws.
    bool makeStaging() noexcept;
    // The temporary file closed and deleted: a start that failed leaves nothing behind.
    void discardTemporaryFile();
    void startWriterThread();
    void stopWriterThread();
    void recorderThreadProcess();
    // The ring's frames for a recording at these rates.
    uint32_t ringFramesFor(uint32_t rate) const;
    // Waits for a consume that saw the recording running to leave (control thread).
    void waitForConsumeToLeave() const;
    // Non-real-time mode: the block straight into the temporary file, without the ring.
    void writeBlock(const AudioBuffer<float>& buffer, uint32_t frames);
    // Consumer side: logs the frames dropped since the last report.
    void reportDroppedFrames();
    // Writes what the write block holds to the temporary file, in one write.
    void flushWriteBlock();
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
    // Replaced only by start, while no consume is recording; null until a real-time start.
    std::unique_ptr<AudioRingBuffer<float>> ring_;
    uint32_t ringCapacity_ = 0;
    uint32_t ringFrames_ = 0;
    // Made by a real-time start or the first block to convert; then kept, like the ring.
    std::unique_ptr<Staging> staging_;
    std::unique_ptr<filesystem::FileWriter> writer_;
    const std::string temporaryFilePath_;
    std::atomic<uint32_t> inputSampleRate_{44100};
    std::atomic<bool> inputRateChanged_{false};
    std::atomic<uint32_t> recordingSampleRate_;
    // Samples on their way to the temporary file, written out whole when full. Left unwritten
    // until used: a short recording touches only the pages it fills.
    std::unique_ptr<float[]> writeBlock_;
    size_t writeBlockCapacity_ = 0;
    size_t writeBlockSamples_ = 0;
    std::thread writerThread_;
    std::condition_variable wake_;
    std::mutex wakeMutex_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> consuming_{false};
    std::atomic<uint64_t> droppedFrames_{0};
    uint64_t reportedDroppedFrames_ = 0;  // the ring's consumer
    std::string outputFilePath_ = "@output/recording.wav";
    std::atomic<bool> realtime_{true};
    // The mode of the recording under way (fixed at start).
    std::atomic<bool> recordingRealtime_{true};
};

} // namespace zentrova
