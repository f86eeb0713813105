/*
 * Keeps a table of nodes and connections under one recursive mutex and turns it into a pull chain
 * that the device thread renders. Changes to nodes or connections are refused while the engine
 * runs, so the chain can be read during a cycle without locking. Starting checks the connection
 * formats, has the nodes allocate their buffers, records the render target and only then starts
 * the device. From there each device cycle asks the output node to render, and that node pulls its
 * upstream nodes in turn. Stopping waits for the device before the engine lets go of it.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>

#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zentrova::sim {
namespace {

// Gives the engine's own errors the same domain as the armed failures, so callers tell them apart
// by code and description.
std::shared_ptr<NSError> engineError(int64_t code, const std::string& description) {
    return NSError::withDescription(AVAudioEngineControls::kErrorDomain, code, description);
}

} // namespace

AVAudioEngine::AVAudioEngine() = default;

// The device holds a plain pointer to this engine as its client, so it has to be stopped while the
// members a cycle reads still exist.
AVAudioEngine::~AVAudioEngine() {
    stop();
}

// Nil when the device reports a rate or channel count that standardFormat refuses, such as 0
// channels.
std::shared_ptr<AVAudioFormat> AVAudioEngine::deviceFormat() {
    const auto device = AudioHardware::current();
    return AVAudioFormat::standardFormat(device->sampleRate(), device->outputChannels());
}

// Frames divided by rate: 480 frames at 48000 Hz give 0.01 s. The cast keeps the division in
// floating point.
double AVAudioEngine::deviceCycleSeconds() {
    const auto device = AudioHardware::current();
    return static_cast<double>(device->framesPerCycle()) / device->sampleRate();
}

// Caller holds mutex_. Attaching a node twice to the same engine changes nothing, but the running
// check comes first, so even that throws while the engine runs.
void AVAudioEngine::attachLocked(const std::shared_ptr<AVAudioNode>& node) {
    if (node == nullptr)
        throw std::invalid_argument("attachNode: the node is nil");
    if (running_.load())
        throw std::invalid_argument("attachNode: the engine is running");
    auto owner = node->engine_.lock();
    if (owner.get() == this)
        return;
    if (owner != nullptr)
        throw std::invalid_argument("attachNode: the node is attached to another engine");
    // The node's link back is weak: nodes_ owns the node, and a strong link would keep both alive
    // forever. shared_from_this() needs the engine itself to be owned by a shared_ptr, as make()
    // arranges.
    node->engine_ = std::static_pointer_cast<AVAudioEngine>(shared_from_this());
    nodes_.push_back(node);
}

void AVAudioEngine::attachNode(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    attachLocked(node);
}

// A nil node or one that belongs elsewhere is ignored, even while running. Otherwise every
// connection touching the node goes with it, so no Connection refers to a node outside nodes_.
void AVAudioEngine::detachNode(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (node == nullptr || node->engine_.lock().get() != this)
        return;
    if (running_.load())
        throw std::invalid_argument("detachNode: the engine is running");
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&](const Connection& c) { return c.from == node || c.to == node; }),
                       connections_.end());
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    node->engine_.reset();
    // Forgetting the cached node lets the next inputNode(), outputNode() or mainMixerNode() call
    // make a fresh one instead of returning a detached one.
    if (node == inputNode_)
        inputNode_.reset();
    if (node == outputNode_)
        outputNode_.reset();
    if (node == mainMixer_)
        mainMixer_.reset();
}

void AVAudioEngine::requireAttachedLocked(const std::shared_ptr<AVAudioNode>& node) const {
    if (node == nullptr || node->engine_.lock().get() != this)
        throw std::invalid_argument("connect: the node is not attached to this engine");
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& from, const std::shared_ptr<AVAudioNode>& to,
                            const std::shared_ptr<AVAudioFormat>& format) {
    if (to == nullptr)
        throw std::invalid_argument("connect: the node is nil");
    // On a mixer the free bus is chosen before the old connection is dropped. A source already on
    // bus 0 of an otherwise empty mixer therefore moves to bus 1, leaving bus 0 unconnected.
    connect(from, to, 0, to->nextAvailableInputBus(), format);
}

void AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& from, const std::shared_ptr<AVAudioNode>& to,
                            AVAudioNodeBus fromBus, AVAudioNodeBus toBus, const std::shared_ptr<AVAudioFormat>& format) {
    // The lock must be recursive: a mixer answers numberOfInputs() below through
    // nextFreeInputBus(), which takes mutex_ again on this thread.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    requireAttachedLocked(from);
    requireAttachedLocked(to);
    if (running_.load())
        throw std::invalid_argument("connect: the engine is running");
    if (fromBus >= from->numberOfOutputs() || toBus >= to->numberOfInputs())
        throw std::invalid_argument("connect: no such bus");
    // Drops whatever holds either end, so an input bus has at most one source and an output bus
    // feeds at most one input. Lookups by bus can then stop at the first match.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&](const Connection& c) {
                                          return (c.to == to && c.toBus == toBus) || (c.from == from && c.fromBus == fromBus);
                                      }),
                       connections_.end());
    // The fallback is the source's default format, not the format of a connection that was just
    // replaced.
    connections_.push_back(Connection{from, fromBus, to, toBus,
                                      format != nullptr ? format : from->defaultOutputFormat(fromBus)});
}

std::vector<std::shared_ptr<AVAudioNode>> AVAudioEngine::attachedNodes() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return nodes_;
}

std::shared_ptr<AVAudioInputNode> AVAudioEngine::inputNode() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (inputNode_ == nullptr) {
        inputNode_ = std::make_shared<AVAudioInputNode>();
        attachLocked(inputNode_);
    }
    return inputNode_;
}

std::shared_ptr<AVAudioOutputNode> AVAudioEngine::outputNode() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (outputNode_ == nullptr) {
        outputNode_ = std::make_shared<AVAudioOutputNode>();
        attachLocked(outputNode_);
    }
    return outputNode_;
}

// Only the call that creates the mixer connects it. Later calls return it untouched, so a
// connection the caller has since changed or removed is not restored.
std::shared_ptr<AVAudioMixerNode> AVAudioEngine::mainMixerNode() {
    auto output = outputNode();
    std::shared_ptr<AVAudioMixerNode> mixer;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mainMixer_ != nullptr)
            return mainMixer_;
        mainMixer_ = std::make_shared<AVAudioMixerNode>();
        attachLocked(mainMixer_);
        mixer = mainMixer_;
    }
    connect(mixer, output, 0, 0, output->defaultInputFormat(0));
    return mixer;
}

std::shared_ptr<AVAudioFormat> AVAudioEngine::connectionFormat(const AVAudioNode* node, AVAudioNodeBus bus,
                                                               bool inputSide) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& c : connections_) {
        if (inputSide ? (c.to.get() == node && c.toBus == bus) : (c.from.get() == node && c.fromBus == bus))
            return c.format;
    }
    return nullptr;
}

// One past the highest connected bus, not the first gap: with buses 0 and 2 taken the answer is 3,
// and with none it is 0.
AVAudioNodeBus AVAudioEngine::nextFreeInputBus(const AVAudioNode* node) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    AVAudioNodeBus bus = 0;
    for (const auto& c : connections_)
        if (c.to.get() == node)
            bus = std::max(bus, c.toBus + 1);
    return bus;
}

// Caller holds mutex_ and has set hardware_. All memory for rendering is allocated here, because
// deviceCycle must not allocate. On false, *error is set and the render fields keep their earlier
// values.
bool AVAudioEngine::prepareLocked(uint32_t maxFrames, std::shared_ptr<NSError>* error) {
    const double rate = hardware_->sampleRate();
    for (const auto& c : connections_) {
        // Rates are compared exactly: a 44100 Hz connection on a 48000 Hz device is refused.
        // Channel counts may differ, since mixing adapts them.
        if (c.format == nullptr || c.format->channelCount() == 0 || c.format->sampleRate() != rate) {
            *error = engineError(kAudioUnitErr_FormatNotSupported,
                                 "A connection's format does not match the device rate (" + std::to_string(rate) +
                                     " Hz); formats are not converted here.");
            return false;
        }
    }
    for (const auto& node : nodes_) {
        std::vector<AVAudioNode::Upstream> inputs;
        for (const auto& c : connections_) {
            if (c.to != node)
                continue;
            // Connections come in no particular bus order, so the list grows to fit the highest
            // bus seen. Buses 0 and 2 give three entries, the middle one without a source.
            if (inputs.size() <= c.toBus)
                inputs.resize(c.toBus + 1);
            inputs[c.toBus] = AVAudioNode::Upstream{c.from.get(), c.format->channelCount()};
        }
        // An unconnected node that has inputs still gets one empty entry, and pulling it yields
        // nothing, which renders as silence.
        if (inputs.empty())
            inputs.resize(std::min<uint32_t>(1, node->numberOfInputs()));
        node->prepareToRender(inputs, maxFrames);
    }
    maxFrames_ = maxFrames;
    // A plain pointer is enough for the device thread: outputNode_ owns the node, and detachNode
    // refuses to release it while the engine runs.
    renderTarget_ = outputNode_.get();
    deviceOutput_ = std::make_unique<AudioBufferListStorage>(hardware_->outputChannels());
    return true;
}

// Reasons to fail are tried in order and the first one is kept: an armed failure, no output
// device, a format mismatch, then the device's own refusal. The caller may pass a null error to
// ignore the reason.
bool AVAudioEngine::startAndReturnError(std::shared_ptr<NSError>* error) {
    std::shared_ptr<NSError> failure = AVAudioEngineControls::takeFailure(AVAudioEngineControls::Operation::Start);
    if (failure == nullptr && isRunning())
        return true;
    outputNode(); // the platform makes it when the engine is first started
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failure == nullptr && !AVAudioEngineControls::outputAvailable())
        failure = engineError(kAudioUnitErr_FailedInitialization, "There is no audio output device.");
    if (failure == nullptr) {
        hardware_ = AudioHardware::current();
        // The result can be ignored because failure is set whenever preparation returns false.
        prepareLocked(hardware_->maxFramesPerCycle(), &failure);
    }
    std::string reason;
    // Must follow prepareLocked: cycles may arrive as soon as the device starts, and they read the
    // render target, list and frame limit without a lock.
    if (failure == nullptr && !hardware_->start(this, &reason))
        failure = engineError(kAudioUnitErr_FailedInitialization, "The audio device could not start: " + reason);
    if (failure != nullptr) {
        hardware_.reset();
        if (error != nullptr)
            *error = failure;
        return false;
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void AVAudioEngine::stop() {
    // Held throughout, so two threads stopping at once stop the device once. The device thread
    // never takes it: the join inside the device's stop cannot wait on us.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Makes repeated stops, and the destructor of an engine that never ran, harmless.
    if (!running_.load() || hardware_ == nullptr)
        return;
    // Once this returns no cycle is in progress, so the device can be released. running_ falls
    // last, which keeps isRunning() true until the device has really stopped.
    hardware_->stop();
    hardware_.reset();
    running_.store(false, std::memory_order_release);
}

// stop() has released mutex_ before the post, so observers find a stopped engine that they can
// reconnect and start again.
void AVAudioEngine::postConfigurationChange() {
    stop();
    NotificationCenter::defaultCenter().post(AVAudioEngineConfigurationChangeNotification, shared_from_this());
}

// Runs on the device thread. It reads only what prepareLocked wrote before the device started,
// plus the atomic cycle counter.
void AVAudioEngine::deviceCycle(const AudioCycle& cycle) noexcept {
    // Node buffers hold maxFrames_ samples per channel, so a longer cycle is skipped whole and not
    // counted in cycles_.
    if (cycle.frames > maxFrames_ || renderTarget_ == nullptr)
        return; // the device zeroed the output
    AudioTimeStamp timestamp;
    timestamp.mSampleTime = cycle.sampleTime;
    timestamp.mHostTime = cycle.hostTime;
    timestamp.mFlags = 1u | 2u; // sample time and host time valid
    const AVAudioRenderCycle render{&timestamp, cycle.input, cycle.inputChannels};
    AudioBufferList* output = deviceOutput_->get();
    output->mNumberBuffers = std::min(cycle.outputChannels, deviceOutput_->capacity());
    // Points the list at the device's own channel memory, so the output node writes there
    // directly. For 512 frames each buffer is 2048 bytes of mono float.
    for (uint32_t c = 0; c < output->mNumberBuffers; ++c)
        output->mBuffers[c] = AudioBuffer{1, cycle.frames * static_cast<UInt32>(sizeof(float)), cycle.output[c]};
    renderTarget_->renderOutput(render, cycle.frames, output);
    cycles_.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace zentrova::sim
