/*
 * Runs a simulated audio device on a thread made by each start. A cycle waits for its turn as the
 * pacing asks, reads the input, lets the client fill the output planes, writes them out and
 * publishes the counters. Control methods steer that thread by changing flags in State under its
 * mutex and notifying, while atomics let other threads poll progress without the lock. Files are
 * opened before the thread exists and closed by the thread as it ends, so a run's results are
 * complete once stop() has joined it.
 */
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <zentrova/platform/sim/foundation/Clock.h>
#include <zentrova/platform/sim/foundation/Thread.h>
#include <zentrova/platform/sim/hardware/AudioInputSource.h>
#include <zentrova/platform/sim/hardware/AudioOutputSink.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zentrova::sim {

namespace {

thread_local bool tlsDeviceThread = false;

struct ProcessDevice {
    std::mutex mutex;
    std::shared_ptr<AudioHardware> device;
    std::string environmentError;
    bool environmentRead = false;
};

ProcessDevice& processDevice() {
    static ProcessDevice* device = new ProcessDevice(); // never destroyed: devices outlive static teardown
    return *device;
}

// Parsing and construction share one try block, so a malformed entry and an unreadable input WAV
// both end in a default device with the reason in error. An unset variable counts as empty text.
std::shared_ptr<AudioHardware> deviceFromEnvironment(std::string& error) {
    const char* text = std::getenv("ZENTROVA_SIM_AUDIO");
    try {
        return std::make_shared<AudioHardware>(AudioHardwareSettings::parse(text != nullptr ? text : ""));
    } catch (const std::exception& e) {
        error = e.what();
        return std::make_shared<AudioHardware>();
    }
}

// Nanoseconds for a number of frames, exact for any count a process will play.
uint64_t framesToNanoseconds(uint64_t frames, uint32_t rate) {
    // Whole seconds and the rest are converted apart, because frames * 1'000'000'000 would
    // overflow 64 bits after about 1.8e10 frames. For 72000 frames at 48000 Hz this gives 1 s plus
    // 24000 frames, 1'500'000'000 ns.
    return frames / rate * 1'000'000'000ull + frames % rate * 1'000'000'000ull / rate;
}

constexpr size_t kPlaneAlignBytes = 64;
constexpr size_t kPlaneAlignFloats = kPlaneAlignBytes / sizeof(float);

// The first cache-line boundary at or after `storage` (which has kPlaneAlignFloats spare floats).
float* alignedPlanes(float* storage) {
    const auto at = reinterpret_cast<std::uintptr_t>(storage);
    // The outer remainder turns a full 64 into 0 for storage that is already aligned. An address
    // 16 bytes past a boundary needs 64 - 16 = 48 bytes, which is 12 floats.
    return storage + (kPlaneAlignBytes - at % kPlaneAlignBytes) % kPlaneAlignBytes / sizeof(float);
}

void markRealTime() {
    tlsDeviceThread = true;
    Thread::setCurrentName("zentrova.audio.device");
    pthread_setname_np(pthread_self(), "zv-audio-dev");
    // Real devices run their I/O thread at a real-time priority. Unprivileged processes are refused
    // that here; the device works the same, only with ordinary scheduling.
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 10);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

// The mutex guards the flags and step counters. During a cycle the device thread uses client,
// input, output and the planes without it, which works because start sets them up before that
// thread exists.
struct AudioHardware::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable stepsDone;
    TimeWaiter waiter{mutex, cv};
    std::thread thread;
    AudioHardwareClient* client = nullptr;
    bool stopRequested = false;
    bool suspended = false;
    bool keepOutput = true;
    // stepsWanted counts cycles asked for but not yet begun, stepsRan those finished since the
    // start; a cycle in progress is in neither.
    uint64_t stepsWanted = 0;
    uint64_t stepsRan = 0;
    std::mutex errorMutex;  // startError only, so a refusal under `mutex` can still note its reason
    std::string startError;
    AudioInputSource input;
    AudioOutputSink output;
    std::vector<float> inputStorage;
    std::vector<float> outputStorage;
    std::vector<float*> inputPlanes;
    std::vector<float*> outputPlanes;
};

AudioHardware::AudioHardware(AudioHardwareSettings settings)
    : settings_(std::move(settings)), state_(std::make_unique<State>()) {
    settings_.validate();
    // Opened once, here: a FIFO's writer sends its stream once, header and all.
    const uint32_t fileRate = state_->input.openFile(settings_);
    sampleRate_ = settings_.sampleRate != 0 ? settings_.sampleRate : (fileRate != 0 ? fileRate : 48000);
    if (sampleRate_ < 8000 || sampleRate_ > AudioHardwareSettings::kMaxSampleRate)
        throw std::invalid_argument("ZENTROVA_SIM_AUDIO: the input WAV file's rate is out of range.");
    // The default aims at 10 ms in multiples of 8 frames: 44100 Hz gives 441, rounded down to 440.
    // At 768000 Hz the result is 7680, which the next line cuts to 4096.
    framesPerCycle_ = settings_.framesPerCycle != 0 ? settings_.framesPerCycle
                                                    : std::max<uint32_t>(8, sampleRate_ / 100 / 8 * 8);
    framesPerCycle_ = std::min(framesPerCycle_, AudioHardwareSettings::kMaxFramesPerCycle);
    maxFrames_ = framesPerCycle_;
    if (!settings_.cycleScript.empty()) {
        // The buffers are sized by maxFrames_, so that has to be the largest scripted size and not
        // the first.
        framesPerCycle_ = settings_.cycleScript.front();
        maxFrames_ = *std::max_element(settings_.cycleScript.begin(), settings_.cycleScript.end());
    }
}

AudioHardware::~AudioHardware() {
    stop();
    // stop() returns early when running_ is already false, so a thread stopped from inside its own
    // cycle can still be joinable here. Destroying a joinable std::thread would terminate the
    // process.
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach(); // the last reference went inside a cycle; the thread ends by itself
        else
            state_->thread.join();
    }
}

std::shared_ptr<AudioHardware> AudioHardware::current() {
    ProcessDevice& process = processDevice();
    std::lock_guard lock(process.mutex);
    if (!process.device) {
        process.environmentError.clear();
        process.device = deviceFromEnvironment(process.environmentError);
        process.environmentRead = true;
    }
    return process.device;
}

void AudioHardware::install(std::shared_ptr<AudioHardware> hardware) {
    ProcessDevice& process = processDevice();
    std::lock_guard lock(process.mutex);
    process.device = std::move(hardware);
}

std::string AudioHardware::environmentError() {
    ProcessDevice& process = processDevice();
    std::lock_guard lock(process.mutex);
    return process.environmentError;
}

bool AudioHardware::isDeviceThread() { return tlsDeviceThread; }

std::string AudioHardware::lastStartError() const {
    std::lock_guard lock(state_->errorMutex);
    return state_->startError;
}

uint32_t AudioHardware::cycleFrames(uint64_t index) const {
    if (settings_.cycleScript.empty())
        return framesPerCycle_;
    // The script repeats: with sizes 480, 512 and 441, cycle 4 takes entry 4 % 3 = 1 and has 512
    // frames.
    return settings_.cycleScript[index % settings_.cycleScript.size()];
}

bool AudioHardware::start(AudioHardwareClient* client, std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        std::lock_guard errorLock(state_->errorMutex);
        state_->startError = why;
        return false;
    };
    if (client == nullptr)
        return refuse("No client to serve.");
    {
        ProcessDevice& process = processDevice();
        std::lock_guard lock(process.mutex);
        if (process.device.get() == this && !process.environmentError.empty())
            return refuse(process.environmentError);
    }
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (running_.load(std::memory_order_acquire))
        return refuse("The audio device already serves a running unit.");
    if (s.thread.joinable()) {
        // A thread told to stop from inside its own cycle; it ends right after that cycle.
        lock.unlock();
        if (s.thread.get_id() == std::this_thread::get_id())
            return refuse("The audio device cannot be restarted from its own thread.");
        // The ending thread takes the mutex to close its files, so joining it with the lock still
        // held would never return.
        s.thread.join();
        lock.lock();
    }
    try {
        s.input.open(settings_, sampleRate_, maxFrames_);
        s.output.open(settings_, sampleRate_, outputChannels(), maxFrames_);
    } catch (const std::exception& e) {
        s.input.close();
        s.output.close();
        return refuse(e.what());
    }
    const uint32_t channels = AudioHardwareSettings::kChannels;
    // Each plane starts on a cache line of its own, as a device's DMA buffers do: wide loads and
    // stores over a cycle then never straddle two lines.
    const size_t stride = (static_cast<size_t>(maxFrames_) + kPlaneAlignFloats - 1) / kPlaneAlignFloats * kPlaneAlignFloats;
    // Allocated here so that the cycles need not do it. With 440 frames the stride is 448, and two
    // planes take 896 floats plus 16 spare ones for the alignment shift.
    s.inputStorage.assign(stride * channels + kPlaneAlignFloats, 0.0f);
    s.outputStorage.assign(stride * channels + kPlaneAlignFloats, 0.0f);
    s.inputPlanes.resize(channels);
    s.outputPlanes.resize(channels);
    float* const inputBase = alignedPlanes(s.inputStorage.data());
    float* const outputBase = alignedPlanes(s.outputStorage.data());
    for (uint32_t c = 0; c < channels; ++c) {
        s.inputPlanes[c] = inputBase + c * stride;
        s.outputPlanes[c] = outputBase + c * stride;
    }
    {
        std::lock_guard errorLock(s.errorMutex);
        s.startError.clear();
    }
    // suspended is not part of this reset: a device suspended before its start runs no cycle until
    // setSuspended(false).
    s.client = client;
    s.stopRequested = false;
    s.keepOutput = true;
    s.stepsWanted = 0;
    s.stepsRan = 0;
    cycles_.store(0, std::memory_order_release);
    frames_.store(0, std::memory_order_release);
    missed_.store(0, std::memory_order_release);
    clientNanoseconds_.store(0, std::memory_order_release);
    inputFinished_.store(false, std::memory_order_release);
    outputFailed_.store(false, std::memory_order_release);
    // Set while the mutex is held, so a stop() from another thread that sees it waits for start to
    // finish and then finds a thread it can join.
    running_.store(true, std::memory_order_release);
    s.thread = std::thread([this] { threadMain(); });
    return true;
}

void AudioHardware::stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!running_.load(std::memory_order_acquire))
            return;
        // Changed under the mutex, so the device thread cannot test the flag, miss the notify and
        // then sleep on. Clearing running_ in the same step lets one caller go on to the join; a
        // later stop() returns at once.
        s.stopRequested = true;
        running_.store(false, std::memory_order_release);
    }
    s.cv.notify_all();
    s.stepsDone.notify_all();
    if (tlsDeviceThread && s.thread.get_id() == std::this_thread::get_id())
        return; // inside a cycle: the thread ends after it, and the next start joins it
    if (s.thread.joinable())
        s.thread.join();
}

size_t AudioHardware::runCycles(size_t k) {
    State& s = *state_;
    if (settings_.pacing != AudioHardwareSettings::Pacing::Stepped || tlsDeviceThread || k == 0)
        return 0;
    std::unique_lock lock(s.mutex);
    if (!running_.load(std::memory_order_acquire) || s.suspended)
        return 0;
    const uint64_t first = s.stepsRan;
    s.stepsWanted += k;
    s.cv.notify_all();
    // With 5 cycles already run and k = 3, this waits for stepsRan to reach 8. A stop or
    // suspension ends the wait early, and clearing stepsWanted then drops the requests not yet
    // begun, so a later resume does not run them.
    s.stepsDone.wait(lock, [&] { return s.stepsRan >= first + k || s.stopRequested || s.suspended; });
    s.stepsWanted = 0;
    return static_cast<size_t>(s.stepsRan - first);
}

void AudioHardware::setSuspended(bool suspended) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.suspended = suspended;
    }
    s.cv.notify_all();
    s.stepsDone.notify_all();
}

bool AudioHardware::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void AudioHardware::discardOutput() {
    std::lock_guard lock(state_->mutex);
    state_->keepOutput = false;
}

std::string AudioHardware::outputFailure() const {
    // The mutex covers the close at the end of a run but not the writes during its cycles, which
    // is why this is to be called after stop.
    std::lock_guard lock(state_->mutex);
    return state_->output.failure();
}

std::vector<std::vector<float>> AudioHardware::memoryOutput() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::vector<float>> out = state_->output.memory();
    for (auto& channel : out)
        channel.resize(state_->output.memoryFramesWritten());
    return out;
}

uint64_t AudioHardware::memoryOverflowFrames() const {
    std::lock_guard lock(state_->mutex);
    return state_->output.memoryOverflowFrames();
}

void AudioHardware::threadMain() {
    markRealTime();
    State& s = *state_;
    const auto pacing = settings_.pacing;
    uint64_t framesDone = 0;
    uint64_t base = Clock::hostTime();
    for (uint64_t index = 0;; ++index) {
        const uint32_t frames = cycleFrames(index);
        {
            std::unique_lock lock(s.mutex);
            // Only the first look at the clock in each cycle may count a miss. After a wait, now
            // is normally at or past the deadline, and that is a cycle on time.
            bool checkedDeadline = false;
            bool resumed = false;
            for (;;) {
                if (s.stopRequested)
                    break;
                if (s.suspended) {
                    resumed = true;
                    s.cv.wait(lock);
                    continue;
                }
                // With 48000 frames done at 48000 Hz and a resume at time T, base becomes T - 1 s
                // and the next deadline T, so the cycle runs at once.
                if (resumed) {
                    // An interruption is no missed deadline: the clock starts again from here.
                    base = Clock::hostTime() - framesToNanoseconds(framesDone, sampleRate_);
                    resumed = false;
                    checkedDeadline = true;
                }
                if (pacing == AudioHardwareSettings::Pacing::Fast)
                    break;
                if (pacing == AudioHardwareSettings::Pacing::Stepped) {
                    if (s.stepsWanted > 0) {
                        // Taken before the cycle runs, so stepsWanted is already 0 during the last
                        // cycle asked for; the wake test at the end of the loop relies on that.
                        --s.stepsWanted;
                        break;
                    }
                    s.cv.wait(lock);
                    continue;
                }
                // Worked out from the total frame count, so rounding does not add up: 440 frames
                // at 44100 Hz are 9'977'324 ns, but 100 such cycles are 997'732'426 ns, not
                // 997'732'400. A late cycle leaves later deadlines where they were, and the thread
                // catches up without waiting.
                const uint64_t deadline = base + framesToNanoseconds(framesDone, sampleRate_);
                const uint64_t now = Clock::hostTime();
                if (!checkedDeadline) {
                    checkedDeadline = true;
                    // The previous cycle (or whatever held the thread) ran past this one's time.
                    if (index > 0 && now > deadline)
                        missed_.fetch_add(1, std::memory_order_relaxed);
                }
                if (now >= deadline)
                    break;
                Clock::current().waitUntil(lock, s.cv, deadline);
            }
            if (s.stopRequested)
                break;
        }
        // The lock is released from here to the end of the writes, so a control method never waits
        // for file work or for the client.
        s.input.read(s.inputPlanes.data(), AudioHardwareSettings::kChannels, frames);
        for (float* plane : s.outputPlanes)
            std::fill_n(plane, frames, 0.0f);
        AudioCycle cycle;
        cycle.frames = frames;
        cycle.inputChannels = AudioHardwareSettings::kChannels;
        cycle.outputChannels = AudioHardwareSettings::kChannels;
        cycle.hostTime = Clock::hostTime();
        cycle.sampleTime = static_cast<double>(framesDone);
        cycle.input = s.inputPlanes.data();
        cycle.output = s.outputPlanes.data();
        const auto served = std::chrono::steady_clock::now();
        s.client->deviceCycle(cycle);
        clientNanoseconds_.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - served)
                                         .count()),
                                     std::memory_order_relaxed);
        s.output.write(s.outputPlanes.data(), AudioHardwareSettings::kChannels, frames);
        if (!s.output.failure().empty() && !outputFailed_.load(std::memory_order_relaxed))
            outputFailed_.store(true, std::memory_order_release);
        framesDone += frames;
        // Stored before cycles_ is raised, so a reader that sees a cycle counted and then loads
        // frames_ finds its frames included.
        frames_.store(framesDone, std::memory_order_release);
        cycles_.fetch_add(1, std::memory_order_acq_rel);
        // Published after the speaker write, so a caller that stops on seeing it has the input's
        // last frames in the output.
        if (s.input.finished())
            inputFinished_.store(true, std::memory_order_release);
        if (pacing == AudioHardwareSettings::Pacing::Stepped) {
            std::lock_guard lock(s.mutex);
            ++s.stepsRan;
            // The caller is woken once the cycles it asked for have run, not after each of them: a
            // wake per cycle costs the device thread more than a short cycle's whole work.
            if (s.stepsWanted == 0)
                s.stepsDone.notify_all();
        }
    }
    // A start that follows a stop made inside a cycle joins this thread first, so it never opens
    // files that are still being closed here.
    std::lock_guard lock(s.mutex);
    s.input.close();
    s.output.close(s.keepOutput);
    s.client = nullptr;
}

} // namespace zentrova::sim
