#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentrova::sim {

// How the simulated audio hardware is set up: where the microphone's samples come from, where
// the speaker's go, the rate, the cycle sizes and how cycles are paced.
struct AudioHardwareSettings {
    enum class Input { Silence, Sine, Wav };
    enum class Output { Discard, Wav, Memory };
    // Clocked: cycles at absolute deadlines of the installed Clock (real time, or a ManualClock).
    // Stepped: a cycle only when a test asks for it (AudioHardware::runCycles).
    // Fast: cycles back to back, as fast as the client allows.
    enum class Pacing { Clocked, Stepped, Fast };

    Input input = Input::Silence;
    double sineHz = 1000.0;        // Input::Sine
    std::string inputPath;         // Input::Wav
    // Input::Wav: a descriptor that becomes readable once the process is asked to stop (-1:
    // none); a wait for the input's first bytes (a FIFO nobody writes to yet) ends there, with
    // the open failing.
    int inputStopDescriptor = -1;
    Output output = Output::Discard;
    std::string outputPath;        // Output::Wav: written as 32-bit float WAV
    // Output::Wav: asked once, when the finished file is about to take its name; true (a stop
    // asked meanwhile) keeps it from the name. None: the file is put in place.
    std::function<bool()> outputStopCheck;
    uint64_t memoryFrames = 0;     // Output::Memory: capacity, allocated at start
    // 0: the WAV input's rate, else 48000.
    uint32_t sampleRate = 0;
    // 0: rate/100 rounded down to a multiple of 8.
    uint32_t framesPerCycle = 0;
    // When not empty, cycle k has cycleScript[k % size] frames (framesPerCycle is then ignored).
    std::vector<uint32_t> cycleScript;
    Pacing pacing = Pacing::Clocked;

    static constexpr uint32_t kChannels = 2;        // two in, two out
    static constexpr uint32_t kMaxFramesPerCycle = 4096;
    static constexpr uint32_t kMaxSampleRate = 768000;
    static constexpr float kSineAmplitude = 0.5f;   // -6.02 dBFS

    // Reads "in=wav:PATH|sine:HZ|silence;out=wav:PATH|null;rate=N;frames=N;pacing=clocked|fast".
    // Every entry is optional; an empty text gives the defaults. Throws std::invalid_argument with
    // a sentence naming the offending entry.
    static AudioHardwareSettings parse(const std::string& text);

    // Throws std::invalid_argument when values are out of range (rate, frames, script, paths).
    void validate() const;
};

} // namespace zentrova::sim
