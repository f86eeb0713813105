#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {

class AudioProcessorDelegate;
class ZVIOSAudioIODelegate;

// One instance of the platform's I/O unit (remote I/O, or voice processing when wanted) with
// 32-bit float planar formats. Each device cycle the capture callback takes the microphone's
// samples, then the render callback fills the device output buffers with them and hands them, in
// place, to the audio delegate. One ring per channel lies between the two: when it holds nothing
// the capture leaves its pull to the render callback, which has the unit write straight into the
// output buffers (the usual cycle: one pass over the samples instead of two); the rings take the
// samples whenever the render wants another length than was captured, or others still wait.
// Output-rate changes go to the delegate.
//
// Threads: configure, start, stop and the properties run on one control thread at a time (the
// back end's queue). The two callbacks run on the device thread, one after the other each cycle,
// so the rings and their positions need no lock; configure disposes of the old unit (which waits
// for a callback in progress) before it replaces buffers and rings. The callbacks take no lock,
// allocate nothing and log nothing.
//
// Ownership: the audio delegate is not owned and must outlive the running unit: clear it only once
// the unit has stopped. The rate delegate is held weakly.
class ZVIOSAudioIO {
public:
    static constexpr uint32_t kRingSize = 4097;              // one more than the largest read
    static constexpr uint32_t kCaptureBufferBytes = 16384;   // 4096 floats per channel
    static constexpr uint32_t kMaxCaptureFrames = 4096;      // the longest cycle a capture takes
    static constexpr int32_t kMaxChannels = 64;              // the render callback's pointer array

    ZVIOSAudioIO();
    ~ZVIOSAudioIO();
    ZVIOSAudioIO(const ZVIOSAudioIO&) = delete;
    ZVIOSAudioIO& operator=(const ZVIOSAudioIO&) = delete;

    // Tears down an earlier unit, then builds, configures and initialises a new one. Answers
    // whether the unit is ready; on failure no unit is left. More than kMaxChannels channels (or
    // fewer than one) are refused. `sampleRate` is only logged: the unit's own rate is used.
    bool configure(bool voiceProcessingEnabled, bool microphoneAccessEnabled, float sampleRate,
                   int32_t numberOfChannels);
    // Makes the zeroed capture buffers and rings for numberOfChannels (called by configure).
    void createInputBuffer();
    bool start();
    // Why the last start failed, as a sentence; empty after one that succeeded.
    const std::string& lastStartError() const { return lastStartError_; }
    bool stop();
    // Stops, uninitialises and disposes of the unit (waiting for a callback in progress); start
    // then fails until the next configure.
    void releaseUnit();
    // Control thread. Captures the callback refused (no frames, more than kMaxCaptureFrames, a list
    // of another buffer count) leave the microphone silent: one warning says so, the first time
    // this is called after one (stop and releaseUnit call it; configure starts the count again).
    void logRefusedCaptures();
    uint64_t refusedCaptures() const { return refusedCaptures_.load(std::memory_order_relaxed); }

    bool isRunning() const { return audioUnitRunning_.load(std::memory_order_acquire); }
    int32_t sampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
    void setSampleRate(int32_t rate) { sampleRate_.store(rate, std::memory_order_release); }
    bool isVoiceProcessingEnabled() const { return voiceProcessing_.load(std::memory_order_acquire); }
    void setVoiceProcessingEnabled(bool value) { voiceProcessing_.store(value, std::memory_order_release); }
    AudioProcessorDelegate* audioDelegate() const { return audioDelegate_.load(std::memory_order_acquire); }
    void setAudioDelegate(AudioProcessorDelegate* delegate) { audioDelegate_.store(delegate, std::memory_order_release); }
    std::shared_ptr<ZVIOSAudioIODelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZVIOSAudioIODelegate> delegate);

    // Views for tests and diagnostics (read them while the unit does not run).
    sim::AudioUnit audioUnit() const { return audioUnit_; }
    int32_t numberOfChannels() const { return numberOfChannels_; }
    bool inputEnabled() const { return inputEnabled_.load(std::memory_order_acquire); }
    uint32_t readPointerIndex() const { return readPointerIndex_; }
    uint32_t writePointerIndex() const { return writePointerIndex_; }
    void setPointerIndices(uint32_t read, uint32_t write) { readPointerIndex_ = read % kRingSize; writePointerIndex_ = write % kRingSize; }
    const float* ring(int32_t channel) const;
    size_t ringCount() const { return rings_.size(); }
    sim::AudioBufferList* inputBuffer() const { return inputBuffer_; }

    // The unit's callbacks; context is the wrapper. Device thread.
    static sim::OSStatus captureCallback(void* context, sim::AudioUnitRenderActionFlags* flags,
                                         const sim::AudioTimeStamp* timeStamp, sim::UInt32 busNumber,
                                         sim::UInt32 frames, sim::AudioBufferList* data) noexcept;
    static sim::OSStatus renderCallback(void* context, sim::AudioUnitRenderActionFlags* flags,
                                        const sim::AudioTimeStamp* timeStamp, sim::UInt32 busNumber,
                                        sim::UInt32 frames, sim::AudioBufferList* data) noexcept;
    // The thread the platform reports the change on.
    static void streamFormatChangedCallback(void* context, sim::AudioUnit unit, sim::AudioUnitPropertyID id,
                                            sim::AudioUnitScope scope, sim::AudioUnitElement element);

private:
    void releaseInputBuffer();
    void teardownUnit();
    // Device thread.
    void captureIntoRings(sim::AudioBufferList* list, sim::UInt32 frames, sim::AudioUnitRenderActionFlags* flags,
                          const sim::AudioTimeStamp* timeStamp) noexcept;
    // Pulls the held capture into the output buffers when they take all of it and this is all the
    // render plays (answers true), into the rings otherwise.
    bool renderHeldCapture(sim::AudioBufferList* data, sim::UInt32 channels, sim::UInt32 deliverable) noexcept;
    void dropHeldCapture() noexcept;
    void restoreCaptureBuffers() noexcept;

    // Control thread, while no unit runs.
    sim::AudioUnit audioUnit_ = nullptr;
    sim::AudioBufferList* inputBuffer_ = nullptr;
    int32_t inputBufferChannels_ = 0;
    int32_t numberOfChannels_ = 0;
    std::vector<std::unique_ptr<float[]>> rings_;
    std::vector<float*> captureData_;  // the capture buffers' own memory, put back after a direct render
    std::string lastStartError_;
    // Device thread while running.
    uint32_t readPointerIndex_ = 0;
    uint32_t writePointerIndex_ = 0;
    // A capture whose pull waits for the render callback of its cycle: its length (0: none), and
    // the flags and time stamp the unit gave it.
    sim::UInt32 heldFrames_ = 0;
    sim::AudioUnitRenderActionFlags heldFlags_ = 0;
    sim::AudioTimeStamp heldStamp_{};
    bool heldStampValid_ = false;
    bool holdCaptures_ = true;  // until a held capture finds no render callback after it
    // Any thread (one word each).
    std::atomic<bool> audioUnitRunning_{false};
    std::atomic<bool> inputEnabled_{false};
    std::atomic<bool> voiceProcessing_{false};
    std::atomic<int32_t> sampleRate_{44100};
    std::atomic<AudioProcessorDelegate*> audioDelegate_{nullptr};
    // Written by the device thread's refusals, read by the control side's warning.
    std::atomic<uint64_t> refusedCaptures_{0};
    std::atomic<uint32_t> firstRefusedFrames_{0};
    bool refusalLogged_ = false;  // control thread
    // Rate delegate, read on the reporting thread.
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZVIOSAudioIODelegate> delegate_;
};

} // namespace zentrova
