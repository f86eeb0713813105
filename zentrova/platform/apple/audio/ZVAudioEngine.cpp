#include <zentrova/platform/apple/audio/ZVAudioEngine.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/AudioEngineV3.h>
#include <zentrova/platform/apple/audio/ZVAudioEngineDelegate.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zentrova {

namespace {

// How long one wait for the acknowledgement lasts before the flag is looked at again.
constexpr auto kStopSlice = std::chrono::milliseconds(2);

} // namespace

std::shared_ptr<ZVAudioEngine> ZVAudioEngine::create(bool useAudioUnitV2, std::string* error) {
    if (!useAudioUnitV2) {
        // A bridge without its back end would be a bridge to nothing: it is not made.
        std::shared_ptr<AudioEngineV3> backEnd = AudioEngineV3::create(error);
        if (backEnd == nullptr)
            return nullptr;
        std::weak_ptr<AudioEngineV3> weak = backEnd;
        return make(backEnd, [weak] {
            if (auto b = weak.lock())
                b->shutdown();
        });
    }
    std::shared_ptr<AudioEngineV2> backEnd = AudioEngineV2::create();
    std::weak_ptr<AudioEngineV2> weak = backEnd;
    return make(backEnd, [weak] {
        if (auto b = weak.lock())
            b->shutdown();
    });
}

std::shared_ptr<ZVAudioEngine> ZVAudioEngine::make(std::shared_ptr<AudioEngineProtocol> backEnd,
                                                   std::function<void()> shutdown) {
    auto engine = std::make_shared<ZVAudioEngine>(Made{}, std::move(backEnd), std::move(shutdown));
    engine->engine_->setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate>(engine));
    return engine;
}

std::shared_ptr<ZVAudioEngine> ZVAudioEngine::init(std::string* error) {
    return create(false, error);
}

ZVAudioEngine::ZVAudioEngine(Made, std::shared_ptr<AudioEngineProtocol> backEnd, std::function<void()> shutdown)
    : engine_(std::move(backEnd)), shutdownBackEnd_(std::move(shutdown)) {
    engine_->setAudioDelegate(this);
    isRunning_.store(false);
    stopAudioThread_.store(false);
}

ZVAudioEngine::~ZVAudioEngine() {
    ZVLogger::debug("[ZVAudioEngine] dealloc");
    if (isRunning_.load())
        stop();
    // The back end's audio I/O must be gone before this delegate is: shut it down (unit stopped and
    // disposed, audio delegate cleared) while this object still exists.
    if (shutdownBackEnd_)
        shutdownBackEnd_();
    engine_->setAudioDelegate(nullptr);
}

bool ZVAudioEngine::startAudioGraph(AudioGraph* graph, std::string* error) {
    return startAudioGraph(graph, 10.0, error);
}

bool ZVAudioEngine::startAudioGraph(AudioGraph* graph, double bufferDurationMs, std::string* error) {
    ZVLogDebug("[ZVAudioEngine] startAudioGraph called, _isRunning = %d", isRunning_.load() ? 1 : 0);
    if (isRunning_.load()) {
        ZVLogger::warning("[ZVAudioEngine] start is called but the engine is already running \u2014 returning early "
                          "(stuck _isRunning?)");
        return true;
    }
    ZVLogger::debug("[ZVAudioEngine] startAudioGraph");
    // Before anything says running: should its buffer not be had, the bridge stays stopped and a
    // later start is not turned away as one already under way.
    prepareBlocks(graph);
    // A graph that cannot start (a limit refused what its nodes need for its blocks) is the
    // caller's to know, before anything says running: a device playing a graph that never runs
    // would only be silence answered as success.
    if (graph != nullptr && !graph->isRunning()) {
        const Result<void> started = graph->start();
        if (started.isError()) {
            ZVLogger::error("[ZVAudioEngine] start failed: " + started.error().message);
            if (error != nullptr)
                *error = started.error().message;
            return false;
        }
    }
    isRunning_.store(true);
    audioGraph_.store(graph, std::memory_order_release);
    // Only now may blocks reach the graph: it is stored and started.
    stoppedAudioThread_.store(false, std::memory_order_release);
    const std::optional<std::string> failure = engine_->startAndWait(bufferDurationMs, kStartTimeoutSeconds);
    if (!failure)
        return true;
    // A start that failed leaves nothing running and says why. One that only ran out of time may
    // still bring the I/O up: silence every block, wait for one under way to leave the graph, and
    // queue the back end's stop behind the start.
    ZVLogger::error("[ZVAudioEngine] start failed: " + *failure);
    stoppedAudioThread_.store(true, std::memory_order_seq_cst);
    while (inGraph_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    engine_->stop();
    if (graph != nullptr)
        (void)graph->stop();
    isRunning_.store(false);
    if (error != nullptr)
        *error = *failure;
    return false;
}

void ZVAudioEngine::prepareBlocks(AudioGraph* graph) {
    // A started graph refuses new connections, and only its owner, this bridge, stops it: what its
    // input and output nodes are joined to holds for the whole run. Asked here, the audio thread
    // never walks the graph's edge lists.
    inputConnected_ = graph != nullptr && graph->isInputNodeConnected();
    outputConnected_ = graph != nullptr && graph->isOutputNodeConnected();
    // A graph at its own rate takes every block through its resampler's stage, where the copy
    // would only be one more.
    inputCopyFrames_ = 0;
    if (graph == nullptr || graph->getSampleRate() != 0)
        return;
    // Whole cache lines per channel, each channel starting on one: the graph's wide loads then
    // never straddle two lines.
    constexpr size_t kLineFloats = 64 / sizeof(float);
    const uint32_t frames = std::min(graph->getMaxNumberOfFrames(), kMaxInputCopyFrames);
    const size_t stride = (size_t{frames} + kLineFloats - 1) / kLineFloats * kLineFloats;
    if (frames > inputCopyCapacity_) {
        inputCopy_ = std::make_unique<float[]>(kInputCopyChannels * stride + kLineFloats);
        inputCopyCapacity_ = frames;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(inputCopy_.get());
    float* const first = inputCopy_.get() + (64 - at % 64) % 64 / sizeof(float);
    for (uint32_t c = 0; c < kInputCopyChannels; ++c)
        inputCopyChannels_[c] = first + c * stride;
    inputCopyFrames_ = frames;
}

bool ZVAudioEngine::stop() {
    if (sim::AudioHardware::isDeviceThread()) {
        ZVLogger::error("[ZVAudioEngine] stop must not be called on the audio thread");
        return false;
    }
    if (!isRunning_.load()) {
        ZVLogger::warning("[ZVAudioEngine] stop is called but the engine is not running");
        return true;
    }
    ZVLogger::debug("[ZVAudioEngine] stop");
    stopAudioThread_.store(true, std::memory_order_release);
    {
        std::unique_lock lock(stopSignalMutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStopTimeoutSeconds);
        // The audio thread notifies without the mutex, so a notify may come before this wait
        // begins; short slices re-read the flag instead of trusting the notify alone.
        while (!stoppedAudioThread_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ZVLogger::warning("Could not stop audio graph gracefully - timeout");
                break;
            }
            stopSignalConditionVariable_.wait_for(lock, kStopSlice);
        }
        // Without an acknowledgement a block may still be on its way in: silence every later one,
        // then wait for one under way to leave the graph (both sides use sequentially consistent
        // order, so either the block sees the flag or this side sees it inside).
        stoppedAudioThread_.store(true, std::memory_order_seq_cst);
        while (inGraph_.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        engine_->stop();
        if (AudioGraph* graph = audioGraph_.load(std::memory_order_acquire))
            (void)graph->stop();
        isRunning_.store(false);
        stopAudioThread_.store(false, std::memory_order_release);
        stoppedAudioThread_.store(true, std::memory_order_release);
    }
    return true;
}

bool ZVAudioEngine::audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t, uint32_t numberOfSamples,
                                            uint32_t samplerate, uint64_t) noexcept {
    AudioBuffer<float> view(inputChannels, numberOfSamples, false, samplerate, const_cast<float**>(buffers));
    if (stopAudioThread_.load(std::memory_order_acquire)) {
        view.clear();
        stopAudioThread_.store(false, std::memory_order_release);
        stoppedAudioThread_.store(true, std::memory_order_release);
        stopSignalConditionVariable_.notify_one();
        return false;
    }
    AudioGraph* graph = audioGraph_.load(std::memory_order_acquire);
    if (stoppedAudioThread_.load(std::memory_order_acquire) || graph == nullptr) {
        view.clear();
        return false;
    }
    inGraph_.store(true, std::memory_order_seq_cst);
    if (stoppedAudioThread_.load(std::memory_order_seq_cst)) {
        inGraph_.store(false, std::memory_order_release);
        view.clear();
        return false;
    }
    const bool inputConnected = inputConnected_;
    const bool outputConnected = outputConnected_;
    if (inputConnected && outputConnected && inputChannels <= kInputCopyChannels && numberOfSamples <= inputCopyFrames_) {
        // The graph lets its first and last nodes work on the caller's buffers themselves only when
        // input and output share no sample; given the device's buffers as both, it copies the block
        // in and out again. One copy of the input here saves it both.
        for (uint32_t c = 0; c < inputChannels; ++c)
            std::memcpy(inputCopyChannels_[c], buffers[c], numberOfSamples * sizeof(float));
        AudioBuffer<float> input(inputChannels, numberOfSamples, false, samplerate, inputCopyChannels_);
        graph->processBuffer(&input, &view);
    } else {
        // One view is both input and output: the graph reads the captured samples and writes over them.
        graph->processBuffer(inputConnected ? &view : nullptr, outputConnected ? &view : nullptr);
    }
    inGraph_.store(false, std::memory_order_release);
    if (!outputConnected)
        view.clear();
    return true;
}

void ZVAudioEngine::inputRouteChanged(AudioEngineProtocol&, const std::string& portType) {
    if (auto d = delegate())
        d->inputRouteChanged(*this, portType);
}

void ZVAudioEngine::outputRouteChanged(AudioEngineProtocol&, const std::string& portType) {
    if (auto d = delegate())
        d->outputRouteChanged(*this, portType);
}

std::shared_ptr<ZVAudioEngineDelegate> ZVAudioEngine::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void ZVAudioEngine::setDelegate(std::weak_ptr<ZVAudioEngineDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

bool ZVAudioEngine::microphoneEnabled() const { return engine_->shouldRecord(); }
void ZVAudioEngine::setMicrophoneEnabled(bool value) { engine_->setShouldRecord(value); }
bool ZVAudioEngine::voiceProcessingEnabled() const { return !engine_->useThirdPartyEchoCanceller(); }
void ZVAudioEngine::setVoiceProcessingEnabled(bool value) { engine_->setUseThirdPartyEchoCanceller(!value); }
bool ZVAudioEngine::allowBluetoothA2DP() const { return engine_->allowBluetoothA2DP(); }
void ZVAudioEngine::setAllowBluetoothA2DP(bool value) { engine_->setAllowBluetoothA2DP(value); }
bool ZVAudioEngine::mixWithOthersEnabled() const { return engine_->mixWithOthers(); }
void ZVAudioEngine::setMixWithOthersEnabled(bool value) { engine_->setMixWithOthers(value); }
std::string ZVAudioEngine::currentInputRoute() const { return engine_->currentInputRoute(); }
std::string ZVAudioEngine::currentOutputRoute() const { return engine_->currentOutputRoute(); }

std::shared_ptr<const AudioSessionState> ZVAudioEngine::lastAudioSessionState() const {
    return engine_->lastAudioSessionState();
}

double ZVAudioEngine::roundTripLatencySeconds() const {
    const auto state = engine_->lastAudioSessionState();
    if (!state)
        return 0.0;
    if (state->inputLatency <= 0.0 || state->outputLatency <= 0.0 || state->IOBufferDuration <= 0.0)
        return 0.0;
    return state->inputLatency + state->outputLatency + 2.0 * state->IOBufferDuration;
}

} // namespace zentrova
