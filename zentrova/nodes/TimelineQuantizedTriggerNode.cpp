/*
 * Watches a timeline's position signal frame by frame and, when a queued play meets a change of
 * quantum, starts a frame count that it writes out as a position signal. Control calls leave the
 * tempo, quantization, cooldown and play request in atomics; process reads the settings when a
 * block begins, takes the request at a boundary and stores its own state back when the block ends.
 * framesPerBar gives process and the remaining-time query the same measure of a quantum, at the
 * rate taken from setBusFormat.
 */
#include <zentrova/nodes/TimelineQuantizedTriggerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cmath>
#include <exception>

namespace zentrova {

namespace {

// A tempo of 0 gives infinity, and a quantization of 0 times that infinite bar gives NaN; both
// must fail here, before quantumOf divides by them.
bool usableQuantum(double frames) noexcept {
    return std::isfinite(frames) && frames > 0.0;
}

// Index of the quantum that holds the position. At 48000 Hz, 120 bpm and a quarter bar a quantum
// is 24000 frames, so 23999 gives 0 and 24000 gives 1.
int64_t quantumOf(int64_t position, double quantumFrames) noexcept {
    return TimelinePosition::truncate(static_cast<double>(position) / quantumFrames);
}

} // namespace

TimelineQuantizedTriggerNode::TimelineQuantizedTriggerNode() = default;

TimelineQuantizedTriggerNode::TimelineQuantizedTriggerNode(const ZVAnyMap&) {}

TimelineQuantizedTriggerNode::~TimelineQuantizedTriggerNode() = default;

NodeTypeInfo TimelineQuantizedTriggerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "TimelineQuantizedTrigger";
    info.displayName = "Timeline Quantized Trigger";
    info.description = "A node that triggers playback of a connected SynchronizedAudioPlayerNode at quantized "
                       "intervals based on BPM and quantization settings.";
    info.categories = {NODE_CATEGORY_MUSIC, NODE_CATEGORY_UTILITY};
    return info;
}

// Frames per beat times 4: 48000 / (120 / 60.0) * 4 = 96000. Dividing by 60.0 keeps fractions, so
// 90 bpm counts as 1.5 beats per second.
double TimelineQuantizedTriggerNode::framesPerBar() const noexcept {
    // A tempo of 0 gives an infinite bar: no quantum is then usable.
    return static_cast<double>(sampleRate_.load()) / (bpm_.load() / 60.0) * 4.0;
}

double TimelineQuantizedTriggerNode::getRemainingMsUntilTrigger() const noexcept {
    const double quantum = quantization_.load() * framesPerBar();
    if (!usableQuantum(quantum))
        return 0.0;
    const double last = static_cast<double>(lastPosition_.load());
    // With a quantum of 24000 and a last position of 30000 this is 6000, leaving 18000 frames, or
    // 375 ms at 48000 Hz. Exactly on a boundary it is 0 and the answer is a whole quantum.
    const double intoQuantum = last - std::trunc(last / quantum) * quantum;
    return std::trunc(quantum - intoQuantum) / sampleRate_.load() * 1000.0;
}

Result<void> TimelineQuantizedTriggerNode::setCooldown(double bars) {
    if (!(std::isfinite(bars) && bars >= 0.0))
        return Error{"Value for 'cooldown' must be a finite number, at least 0."};
    cooldown_.store(bars);
    return {};
}

Result<void> TimelineQuantizedTriggerNode::setValue(const std::string& key, const ZVAny& value) {
    try {
        if (key == "bpm") {
            setBpm(ZVAny::convert<int>(value));
            return {};
        }
        if (key == "quantization") {
            setQuantization(ZVAny::convert<double>(value));
            return {};
        }
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<ZVAny> TimelineQuantizedTriggerNode::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "play")
        return makeSuccess(ZVAny(playQuantized()));
    return Node::callAction(name, parameters);
}

bool TimelineQuantizedTriggerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (!AudioBusFormat::matchBusFormats(input, output))
        return false;
    // A rate of 0 keeps the one held so far, so framesPerBar does not work from 0.
    if (input.sampleRate != 0)
        sampleRate_.store(input.sampleRate);
    if (input.numberOfChannels != 0)
        numberOfChannels_.store(input.numberOfChannels);
    return true;
}

bool TimelineQuantizedTriggerNode::process(AudioBus& input, AudioBus& output) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    AudioBuffer<float>* out = output.getBuffer();
    if (in == nullptr && out == nullptr)
        return true;

    // The quantum is chosen once, for the whole block.
    const bool cooldownAtStart = inCooldown_.load();
    const double cooldown = cooldown_.load();
    const double quantumFrames = (cooldownAtStart ? cooldown : quantization_.load()) * framesPerBar();
    const bool quantized = usableQuantum(quantumFrames);

    int64_t count = count_.load();
    int64_t last = lastPosition_.load();
    bool triggered = triggered_.load();
    bool inCooldown = cooldownAtStart;

    const unsigned frames = out != nullptr ? out->getNumberOfFrames() : in->getNumberOfFrames();
    const unsigned available = in != nullptr ? std::min(frames, in->getNumberOfFrames()) : 0;
    const bool exactInput = in != nullptr && in->getNumberOfChannels() >= 2;
    const unsigned outChannels = out != nullptr ? out->getNumberOfChannels() : 0;
    // The loop writes channels 0 and 1 only; this zeroes the rest.
    if (out != nullptr && outChannels > 2)
        out->clear();

    for (unsigned f = 0; f < frames; ++f) {
        int64_t timeline = -1;
        if (f < available)
            timeline = exactInput ? TimelinePosition::read(in->getSample(0, f), in->getSample(1, f))
                                  : TimelinePosition::read(in->getSample(0, f));
        // Latched before the mode can change below, so a frame is judged wholly by the clock it
        // began with.
        const bool countingOwnFrames = inCooldown;
        const int64_t position = countingOwnFrames ? count : timeline;
        const int64_t previous = last;
        last = position;
        if (quantized && quantumOf(previous, quantumFrames) != quantumOf(position, quantumFrames)) {
            // The exchange takes the request in one step, so one play gives one trigger; without a
            // boundary it stays queued.
            if (playQueued_.exchange(false)) {
                triggered = true;
                count = 0;
                if (cooldown != 0.0) {
                    inCooldown = true;
                    // The next frame is measured on the node's own count, so the remembered
                    // position must move to that clock too.
                    last = 0;
                }
            } else if (countingOwnFrames) {
                inCooldown = false;
                // Back on the timeline's clock; keeping the old count here could make the next
                // frame look like a boundary.
                last = timeline;
            }
        }
        if (out != nullptr) {
            float channel0 = TimelinePosition::NOT_RUNNING, channel1 = 0.0f;
            if (triggered)
                TimelinePosition::write(count, channel0, channel1);
            out->setSample(0, f, channel0);
            if (outChannels >= 2)
                out->setSample(1, f, channel1);
        }
        // Advanced after writing, so the boundary frame itself carries count 0 and the next one 1.
        if (triggered)
            ++count;
    }

    count_.store(count);
    lastPosition_.store(last);
    triggered_.store(triggered);
    inCooldown_.store(inCooldown);
    return true;
}

} // namespace zentrova
