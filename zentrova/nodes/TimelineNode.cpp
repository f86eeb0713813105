/*
 * Produces a two-channel position signal that other nodes can follow. Control calls only post
 * requests into atomic fields; produce collects them at the start of a block, applies the command
 * and then the seek, writes the signal, wraps the loop and publishes the new position. Loop points
 * and seek targets stay in seconds or bars until then, because turning them into frames needs the
 * sample rate that setBusFormats stores.
 */
#include <zentrova/nodes/TimelineNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cmath>
#include <exception>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr unsigned kTimelineChannels = 2;

// A value that does not convert throws and is caught in callAction; NaN and infinity come back as
// an error.
Result<double> finiteSeconds(const std::string& key, const ZVAnyMap& parameters) {
    const double seconds = ZVAny::convert<double>(parameters.getAny(key));
    if (!std::isfinite(seconds))
        return Error{"Value for '" + key + "' must be a finite number."};
    return seconds;
}

// Writes the signal for `frames` frames from `position` into both channels of one buffer and
// answers the position after them.
int64_t writePositions(AudioBuffer<float>& buffer, int64_t position, int64_t step, unsigned frames) noexcept {
    float* left = buffer.getWritePointer(0);
    if (buffer.getIsInterleaved()) {
        // Both channels are reached through the first pointer. With 4 channels, frame 2 goes to
        // indexes 8 and 9, and the channels after the second are not written.
        const unsigned stride = buffer.getNumberOfChannels();
        for (unsigned f = 0; f < frames; ++f, position += step)
            TimelinePosition::write(position, left[f * stride], left[f * stride + 1]);
    } else {
        float* right = buffer.getWritePointer(1);
        // A step of -1 plays backwards: 4 frames from position 100 write 100, 99, 98 and 97, and
        // 96 is returned for the next block.
        for (unsigned f = 0; f < frames; ++f, position += step)
            TimelinePosition::write(position, left[f], right[f]);
    }
    return position;
}

// Four beats to the bar.
double framesPerBar(unsigned rate, int bpm) noexcept {
    // At 48000 Hz and 120 bpm a beat is 24000 frames and a bar 96000. Dividing by 60.0 keeps
    // fractions of a beat per second.
    return static_cast<double>(rate) / (bpm / 60.0) * 4.0;
}

// A loop point or seek target in frames: `value` is seconds when bpm is 0, bars at bpm otherwise.
int64_t toFrames(double value, int bpm, unsigned rate) noexcept {
    // At 48000 Hz a value of 1.5 gives 72000 frames as seconds, and 144000 as bars at 120 bpm.
    return TimelinePosition::truncate(value * (bpm == 0 ? static_cast<double>(rate) : framesPerBar(rate, bpm)));
}

void writeNotRunning(AudioBuffer<float>& buffer, unsigned frames) noexcept {
    // Clearing comes first, so that the marker stands in the first channel and every other channel
    // is zero.
    buffer.clear();
    for (unsigned f = 0; f < frames; ++f)
        buffer.setSample(0, f, TimelinePosition::NOT_RUNNING);
}

// Copies both channels; views of another shape are copied sample by sample, and frames past the
// source's end are written as not running.
void copySignal(const AudioBuffer<float>& from, AudioBuffer<float>& to) noexcept {
    const bool sameShape = from.getIsInterleaved() == to.getIsInterleaved() &&
                           from.getNumberOfChannels() == to.getNumberOfChannels() &&
                           from.getNumberOfFrames() == to.getNumberOfFrames();
    if (sameShape) {
        to.copyFrom(from);
        return;
    }
    const unsigned frames = to.getNumberOfFrames();
    // A shorter source must not be read past its end, and the rest gets the same marker and zero
    // that writeNotRunning writes.
    const unsigned available = std::min(frames, from.getNumberOfFrames());
    for (unsigned f = 0; f < frames; ++f) {
        to.setSample(0, f, f < available ? from.getSample(0, f) : TimelinePosition::NOT_RUNNING);
        to.setSample(1, f, f < available ? from.getSample(1, f) : 0.0f);
    }
}

} // namespace

// Runs while the base class is being initialized, so a count of 0 throws before a node exists. At
// least one bus is needed because setBusFormats reads the rate from bus 0.
uint32_t TimelineNode::outputsFrom(const ZVAnyMap& config) {
    const uint32_t outputs = busCountFromConfig(config, "numberOfOutputs", 4, "TimelineNode");
    if (outputs == 0)
        throw std::invalid_argument("[TimelineNode] numberOfOutputs must be at least 1.");
    return outputs;
}

TimelineNode::TimelineNode(const ZVAnyMap& config) : AudioSourceNode(outputsFrom(config)) {}

TimelineNode::~TimelineNode() = default;

NodeTypeInfo TimelineNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Timeline";
    info.displayName = "Timeline";
    info.description = "A timeline node that can be started, paused, stopped, and looped.";
    info.categories = {NODE_CATEGORY_UTILITY, NODE_CATEGORY_MUSIC};
    return info;
}

void TimelineNode::start() noexcept {
    // There is one command slot, so a later start, pause or stop replaces a command that no block
    // has taken yet.
    pendingCommand_.store(TimelineCommand::Start);
}

void TimelineNode::pause() noexcept {
    pendingCommand_.store(TimelineCommand::Pause);
}

void TimelineNode::stop() noexcept {
    // A seek still waiting is dropped, because produce applies seeks after the command and would
    // move the position off 0 again. A seek posted after the stop is kept and sets where the next
    // start begins.
    seekPending_.store(false);
    pendingCommand_.store(TimelineCommand::Stop);
}

Result<void> TimelineNode::setPosition(double seconds) {
    if (!std::isfinite(seconds))
        return Error{"Value for 'position' must be a finite number."};
    // The target before the flag: the audio thread reads it once it sees the flag.
    requestedSeconds_.store(seconds);
    seekPending_.store(true);
    return {};
}

void TimelineNode::setLoopEnabled(bool enabled) noexcept {
    pendingLoopEnabled_.store(enabled);
}

Result<void> TimelineNode::setLoop(double startSeconds, double endSeconds) {
    if (!std::isfinite(startSeconds))
        return Error{"Value for 'start' must be a finite number."};
    if (!std::isfinite(endSeconds))
        return Error{"Value for 'end' must be a finite number."};
    // An empty or inverted loop would wrap on every block and replay one block for ever.
    if (!(endSeconds > startSeconds))
        return Error{"Loop end must be after loop start."};
    pendingLoopStart_.store(startSeconds);
    pendingLoopEnd_.store(endSeconds);
    // A bpm of 0 marks the points as seconds. Looping itself is not switched on here, unlike in
    // setQuantizedLoop.
    pendingLoopBpm_.store(0);
    return {};
}

Result<void> TimelineNode::setQuantizedLoop(double quantization, double length) {
    const int bpm = bpm_.load();
    // The tempo divides in framesPerBar, and a stored 0 would make toFrames read the bars as
    // seconds.
    if (bpm <= 0)
        return Error{"bpm must be set before a quantized loop."};
    // The test is written as a negated success, so NaN fails it along with zero, negative and
    // infinite values.
    if (!(std::isfinite(quantization) && quantization > 0.0 && std::isfinite(length) && length > 0.0))
        return Error{"quantization and length must be greater than 0."};
    // The index of the quantum that ends the loop, from the position in frames once a rate is
    // known. Before the first negotiation nothing has played: the position is 0 bars.
    const unsigned rate = sampleRate_.load();
    double intoPosition = -length / quantization;
    if (rate != 0) {
        const double bar = framesPerBar(rate, bpm);
        // Finds the loop around the current position. At 96000 frames per bar, position 480000 is
        // bar 5; with quantization 1 and length 2 this gives (480000 - 192000) / 96000 = 3, so k
        // is 4 and the loop runs from bar 4 to bar 6.
        intoPosition = (static_cast<double>(position_.load()) - bar * length) / (bar * quantization);
    }
    const double k = static_cast<double>(TimelinePosition::truncate(intoPosition) + 1);
    // In bars at this tempo: the block that takes them makes them frames at its rate.
    pendingLoopStart_.store(k * quantization);
    pendingLoopEnd_.store(k * quantization + length);
    // The tempo is stored with the loop, so a later bpm change does not resize it.
    pendingLoopBpm_.store(bpm);
    pendingLoopEnabled_.store(true);
    return {};
}

void TimelineNode::setReverse(bool enabled) noexcept {
    pendingReverse_.store(enabled);
}

// Fractions are cut off, so 120.9 becomes 120, and a non-finite value leaves the tempo as it was.
// The upper bound is the largest float below 2^31; anything above it would not fit the integer
// cast.
void TimelineNode::setBpm(float bpm) noexcept {
    if (std::isfinite(bpm))
        bpm_.store(static_cast<int32_t>(std::clamp(std::trunc(bpm), -2147483648.0f, 2147483520.0f)));
}

// Reads what produce stored after its last block, so the value moves in whole blocks and not
// sample by sample.
float TimelineNode::getPosition() const noexcept {
    return frameToSeconds(position_.load(), sampleRate_.load());
}

float TimelineNode::frameToSeconds(int64_t frames, unsigned rate) noexcept {
    // Without a negotiated rate the answer is 0 instead of a division by zero. The division is
    // done in double, since a large frame count would lose precision as a float.
    return rate == 0 ? 0.0f : static_cast<float>(static_cast<double>(frames) / rate);
}

int64_t TimelineNode::secondsToFrame(double seconds, unsigned rate) noexcept {
    return TimelinePosition::truncate(seconds * rate);
}

Result<void> TimelineNode::setValue(const std::string& key, const ZVAny& value) {
    if (key == "bpm") {
        try {
            bpm_.store(ZVAny::convert<int>(value));
        } catch (const std::exception& e) {
            return Error{e.what()};
        }
        return {};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<ZVAny> TimelineNode::getValue(const std::string& key) {
    // The position is computed on request and therefore answered here, ahead of the base class.
    if (key == "position")
        return makeSuccess(ZVAny(getPosition()));
    return Node::getValue(key);
}

// Translates action names into the control methods. Success means that the request was posted, not
// that a block has taken it; names not listed here go to the base class.
Result<ZVAny> TimelineNode::callAction(const std::string& name, const ZVAnyMap& parameters) {
    try {
        if (name == "start") {
            start();
        } else if (name == "pause") {
            pause();
        } else if (name == "stop") {
            stop();
        } else if (name == "setPosition") {
            const Result<double> seconds = finiteSeconds("position", parameters);
            if (seconds.isError())
                return seconds.error();
            const Result<void> posted = setPosition(seconds.value());
            if (posted.isError())
                return posted.error();
        } else if (name == "loop") {
            return loopAction(parameters);
        } else if (name == "reverse") {
            setReverse(ZVAny::convert<bool>(parameters.getAny("enabled")));
        } else {
            return Node::callAction(name, parameters);
        }
    } catch (const std::exception& e) {
        // A missing parameter or one that does not convert; nothing was posted.
        return Error{e.what()};
    }
    return makeSuccess(ZVAny(true));
}

Result<ZVAny> TimelineNode::loopAction(const ZVAnyMap& parameters) {
    const bool enabled = ZVAny::convert<bool>(parameters.getAny("enabled"));
    if (enabled) {
        // The presence of "quantization" selects a loop in bars, with "length" required; without
        // it "start" and "end" are read as seconds.
        if (parameters.hasKey("quantization")) {
            const double quantization = ZVAny::convert<double>(parameters.getAny("quantization"));
            const double length = ZVAny::convert<double>(parameters.getAny("length"));
            const Result<void> set = setQuantizedLoop(quantization, length);
            if (set.isError())
                return set.error();
        } else {
            const Result<double> start = finiteSeconds("start", parameters);
            if (start.isError())
                return start.error();
            const Result<double> end = finiteSeconds("end", parameters);
            if (end.isError())
                return end.error();
            const Result<void> set = setLoop(start.value(), end.value());
            if (set.isError())
                return set.error();
        }
    }
    // Reached once the loop points were accepted, so a rejected loop leaves the previous setting
    // in force. When disabling, the stored points remain for a later setLoopEnabled(true).
    setLoopEnabled(enabled);
    return makeSuccess(ZVAny(true));
}

bool TimelineNode::setBusFormats(AudioBusFormatList& outputFormats) {
    for (unsigned i = 0; i < outputFormats.getNumberOfBuses(); ++i) {
        const unsigned channels = outputFormats.getBusFormat(i).numberOfChannels;
        // Zero means the bus has no format yet and is filled in below; any other count than two is
        // refused, since the signal needs exactly a pair.
        if (channels != 0 && channels != kTimelineChannels)
            return false;
    }
    if (!formats::fillUnset(outputFormats))
        return false;
    // Every bus now carries the first set format.
    sampleRate_.store(outputFormats.getBusFormat(0).sampleRate);
    return true;
}

bool TimelineNode::produce(AudioBusList& outputs) noexcept {
    // Everything posted since the last block, taken once.
    const TimelineCommand command = pendingCommand_.exchange(TimelineCommand::None);
    // Command and seek are exchanged so that they act once, while the loop and reverse settings
    // are only loaded and hold for later blocks too.
    const bool seek = seekPending_.exchange(false);
    const bool loopEnabled = pendingLoopEnabled_.load();
    const double loopStartUnits = pendingLoopStart_.load();
    const double loopEndUnits = pendingLoopEnd_.load();
    const int loopBpm = pendingLoopBpm_.load();
    const bool reverse = pendingReverse_.load();
    // Frames at the rate negotiated now, so points given before it (or at another rate) land right.
    const unsigned rate = sampleRate_.load(std::memory_order_relaxed);
    const int64_t loopStart = toFrames(loopStartUnits, loopBpm, rate);
    const int64_t loopEnd = toFrames(loopEndUnits, loopBpm, rate);

    int64_t position = position_.load();
    switch (command) {
    case TimelineCommand::Start:
        playing_ = true;
        break;
    case TimelineCommand::Pause:
        playing_ = false;
        break;
    case TimelineCommand::Stop:
        playing_ = false;
        position = 0;
        break;
    case TimelineCommand::None:
        break;
    }
    // Applied after the command, so a start and a seek in the same block begin at the target. A
    // seek also moves a paused timeline.
    if (seek)
        position = secondsToFrame(requestedSeconds_.load(), rate);

    AudioBuffer<float>* first = nullptr;
    for (unsigned i = 0; i < outputs.getNumberOfBuses(); ++i) {
        AudioBuffer<float>* buffer = outputs.getBus(i).getBuffer();
        // Both the signal and its copy need two channels, so unconnected and mono buses are passed
        // over.
        if (buffer == nullptr || buffer->getNumberOfChannels() < kTimelineChannels)
            continue;
        // The first usable bus alone advances the position; the others copy it, so the timeline
        // moves by one block however many outputs are connected.
        if (first == nullptr) {
            first = buffer;
            const unsigned frames = buffer->getNumberOfFrames();
            if (playing_)
                position = writePositions(*buffer, position, reverse ? -1 : 1, frames);
            else
                writeNotRunning(*buffer, frames);
        } else {
            copySignal(*first, *buffer);
        }
    }

    // Tested once per block, after it: the wrap lands on the next block boundary.
    if (loopEnabled && position >= loopEnd)
        position = loopStart;
    position_.store(position);
    // False means no bus could take the signal. The position then did not advance by playing, but
    // a command, seek or loop wrap has still been applied and stored.
    return first != nullptr;
}

} // namespace zentrova
