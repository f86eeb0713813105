/*
 * Plays a decoded file by looking up, for each output frame, the file frame at the timeline
 * position read from the input. load builds a source and publishes it through the atomic source_
 * pointer under controlMutex_; process and setBusFormat read that pointer without the lock.
 * audioCalls_ links the two sides: it is bumped on entering and leaving those two methods, and
 * retire reads it to learn when a replaced source can be deleted. load also rechecks sampleRate_
 * after publishing, because setBusFormat may have changed it during the conversion.
 */
#include <zentrova/media/SynchronizedAudioPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace zentrova {

namespace {

// How long a replaced source waits for the audio thread to leave a call before it joins the
// retire list instead. A block takes far less; a stalled audio thread must not stall the caller.
constexpr auto kRetireWait = std::chrono::milliseconds(200);

std::string beforeLoadError(const std::string& name) {
    return "Cannot set `" + name + "` before audio is loaded.";
}

Result<double> finite(const std::string& key, double seconds) {
    if (!std::isfinite(seconds))
        return Error{"Value for '" + key + "' must be a finite number."};
    return seconds;
}

} // namespace

class SynchronizedAudioPlayerNode::AudioCall {
public:
    // Must be constructed before source_ is read, so that the count is already odd by then; the
    // destructor makes it even again on every return path. The bumps and the accesses to source_
    // are sequentially consistent, so either retire sees the odd count or the audio thread sees
    // the new pointer. This relies on calls not overlapping: two at once would make the count even
    // with both inside.
    explicit AudioCall(std::atomic<uint64_t>& calls) noexcept : calls_(calls) { calls_.fetch_add(1); }
    ~AudioCall() { calls_.fetch_add(1); }
    AudioCall(const AudioCall&) = delete;
    AudioCall& operator=(const AudioCall&) = delete;

private:
    std::atomic<uint64_t>& calls_;
};

SynchronizedAudioPlayerNode::SynchronizedAudioPlayerNode(const ZVAnyMap&) {}

SynchronizedAudioPlayerNode::~SynchronizedAudioPlayerNode() {
    // The graph deletes its nodes only when it no longer runs them.
    delete source_.exchange(nullptr);
    for (auto& [source, calls] : retired_)
        delete source;
}

NodeTypeInfo SynchronizedAudioPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SynchronizedAudioPlayer";
    info.displayName = "Synchronized Audio Player";
    info.description = "An audio player node that can be synchronized with a Timeline node.";
    info.categories = {NODE_CATEGORY_GENERATION, NODE_CATEGORY_MUSIC};
    return info;
}

Result<void> SynchronizedAudioPlayerNode::load(const std::string& path, Codec codec) {
    const Result<std::string> checked = ZentrovaRuntime::checkFilePath(path);
    if (checked.isError())
        return checked.error();
    // A file refused for a limit says which one.
    (void)ResourceLimits::takeRefusal();
    // Text "A" with refusal "B" gives "A: B"; a text that already is the refusal is returned as it
    // stands instead of being doubled.
    const auto failed = [](const std::string& text) {
        const std::string refusal = ResourceLimits::takeRefusal();
        return Error{refusal.empty() || text == refusal ? text : text + ": " + refusal};
    };
    // Built before the mutex is taken, so a long decode does not hold up other control calls, and
    // a failure here leaves source_ untouched.
    std::unique_ptr<AudioMemorySource> fresh;
    try {
        fresh = std::make_unique<AudioMemorySource>(checked.value(), codec);
    } catch (const std::exception& e) {
        return failed(e.what());
    }

    std::lock_guard lock(controlMutex_);
    freeRetired();
    // Example: 48000 is read and the new source converted to it, then setBusFormat stores 44100
    // and converts the old source just before the exchange. The check below sees 44100, so a copy
    // of the original goes round again and is published at 44100.
    for (;;) {
        const unsigned rate = sampleRate_.load();
        if (!fresh->setSampleRate(rate))
            return failed("Could not load audio");
        // publish takes the ownership, so this pointer is kept for copyOriginal. It stays valid
        // because replacing the source again needs the mutex held here.
        const AudioMemorySource* published = fresh.get();
        publish(std::move(fresh));
        // A renegotiation that took the previous source converted that one, not ours: convert
        // again from the original until the rate holds still.
        if (sampleRate_.load() == rate)
            break;
        try {
            fresh = published->copyOriginal();
        } catch (const std::exception& e) {
            return Error{e.what()};
        }
    }
    return {};
}

void SynchronizedAudioPlayerNode::publish(std::unique_ptr<AudioMemorySource> source) {
    // The exchange has to come before retire reads the counter: a call that starts after that
    // reading can then find only the new pointer.
    retire(source_.exchange(source.release()));
}

void SynchronizedAudioPlayerNode::retire(AudioMemorySource* source) {
    if (source == nullptr)
        return;
    // Every call the audio thread starts after the exchange reads the new source, so the old one is
    // free once the counter is even (outside) or has moved on from the odd value seen now.
    const uint64_t seen = audioCalls_.load();
    // A count of 7 means the audio thread is inside its fourth call. Any other value ends the
    // wait, even 9, where a newer call is already running on the new source. A count of 8 means it
    // is outside, and the source is deleted at once.
    if (seen % 2 != 0) {
        const auto deadline = std::chrono::steady_clock::now() + kRetireWait;
        while (audioCalls_.load() == seen) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The list owns the source from here on. The count goes with it so that
                // freeRetired can tell whether that same call is still running.
                retired_.emplace_back(source, seen);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    delete source;
}

void SynchronizedAudioPlayerNode::freeRetired() {
    const uint64_t now = audioCalls_.load();
    // The counter only grows, so a differing value proves that the recorded call has ended. With
    // entries recorded at 7 and 11 and a count of 11, the first is deleted and the second kept.
    std::erase_if(retired_, [now](const std::pair<AudioMemorySource*, uint64_t>& entry) {
        if (entry.second == now)
            return false;
        delete entry.first;
        return true;
    });
}

Result<void> SynchronizedAudioPlayerNode::setOffset(double seconds) {
    const Result<double> value = finite("offset", seconds);
    if (value.isError())
        return value.error();
    // Needs neither a loaded source nor the mutex: process reads the value afresh for each block
    // through getOffsetFrames.
    offsetSeconds_.store(seconds);
    return {};
}

int64_t SynchronizedAudioPlayerNode::getOffsetFrames() const noexcept {
    // 0.5 seconds is 24000 frames at 48000 and becomes 22050 once 44100 is negotiated, since only
    // the seconds are stored.
    return TimelinePosition::truncate(static_cast<double>(sampleRate_.load()) * offsetSeconds_.load());
}

// The mutex is held from reading the pointer to the end of the setter, so a concurrent load cannot
// delete the source in between. The missing source is reported first: NaN before a load gets the
// "before audio is loaded" error.
Result<void> SynchronizedAudioPlayerNode::onSource(const char* name, double seconds,
                                                   void (AudioMemorySource::*set)(double) noexcept) {
    std::lock_guard lock(controlMutex_);
    AudioMemorySource* source = source_.load();
    if (source == nullptr)
        return Error{beforeLoadError(name)};
    const Result<double> value = finite(name, seconds);
    if (value.isError())
        return value.error();
    (source->*set)(seconds);
    return {};
}

Result<void> SynchronizedAudioPlayerNode::setStartOffset(double seconds) {
    return onSource("startOffset", seconds, &AudioMemorySource::setStartOffsetSec);
}

Result<void> SynchronizedAudioPlayerNode::setEndOffset(double seconds) {
    return onSource("endOffset", seconds, &AudioMemorySource::setEndOffsetSec);
}

Result<void> SynchronizedAudioPlayerNode::setRepeat(bool repeat) {
    std::lock_guard lock(controlMutex_);
    AudioMemorySource* source = source_.load();
    if (source == nullptr)
        return Error{beforeLoadError("repeat")};
    source->setRepeat(repeat);
    return {};
}

double SynchronizedAudioPlayerNode::durationMs() {
    std::lock_guard lock(controlMutex_);
    const AudioMemorySource* source = source_.load();
    if (source == nullptr)
        return 0.0;
    // The cast keeps the fraction: 72000 frames at 48000 give 1500.0, where an integer division
    // would give 1000.0.
    return static_cast<double>(source->getNumberOfFrames()) / sampleRate_.load() * 1000.0;
}

Result<void> SynchronizedAudioPlayerNode::setValue(const std::string& key, const ZVAny& value) {
    try {
        if (key == "offset")
            return setOffset(ZVAny::convert<double>(value));
        if (key == "startOffset" || key == "endOffset") {
            // Checked before the conversion, so a value that does not convert still gets the load
            // error when no file is there. The setter checks again under the mutex.
            if (!isLoaded())
                return Error{beforeLoadError(key)};
            const double seconds = ZVAny::convert<double>(value);
            return key == "startOffset" ? setStartOffset(seconds) : setEndOffset(seconds);
        }
        if (key == "repeat") {
            if (!isLoaded())
                return Error{beforeLoadError(key)};
            return setRepeat(ZVAny::convert<bool>(value));
        }
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<ZVAny> SynchronizedAudioPlayerNode::getValue(const std::string& key) {
    if (key == "duration")
        return makeSuccess(ZVAny(durationMs()));
    return Node::getValue(key);
}

Result<ZVAny> SynchronizedAudioPlayerNode::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name != "load")
        return Node::callAction(name, parameters);
    try {
        const std::string path = ZVAny::convert<std::string>(parameters.getAny("audioFilePath"));
        const Codec codec = codecFromString(ZVAny::convert<std::string>(parameters.getAny("codec")));
        const Result<void> loaded = load(path, codec);
        if (loaded.isError())
            return loaded.error();
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    return makeSuccess(ZVAny(true));
}

bool SynchronizedAudioPlayerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    AudioCall call(audioCalls_);
    if (!AudioBusFormat::matchBusFormats(input, output))
        return false;
    if (input.numberOfChannels != 0)
        numberOfChannels_.store(input.numberOfChannels);
    // A zero rate keeps the last one, so sampleRate_ is never 0 and can serve as the divisor in
    // durationMs.
    if (input.sampleRate != 0) {
        // The rate first: a load that converts meanwhile sees it and converts again.
        sampleRate_.store(input.sampleRate);
        // Converts the published source in place. The odd count held by `call` keeps retire from
        // deleting it meanwhile, and process compares the rates again, so a source left at another
        // rate is not played.
        if (AudioMemorySource* source = source_.load())
            source->setSampleRate(input.sampleRate);
    }
    return true;
}

bool SynchronizedAudioPlayerNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioCall call(audioCalls_);
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    const AudioMemorySource* source = source_.load();
    const AudioBuffer<float>* in = input.getBuffer();
    // A source at another rate would play at the wrong speed: silence until the load that raced
    // with a renegotiation has converted it again.
    if (source == nullptr || in == nullptr || source->getSampleRate() != sampleRate_.load()) {
        out->clear();
        return true;
    }
    // Fetched once, so all frames of the block are looked up in the same region.
    const AudioMemorySource::Region region = source->getRegion();
    // At the rate this block runs at, whenever the offset was set.
    const int64_t offset = getOffsetFrames();
    const unsigned channels = out->getNumberOfChannels();
    const unsigned frames = out->getNumberOfFrames();
    // With 512 output frames and 256 input frames, frames 256 to 511 have no position and are
    // written as silence.
    const unsigned available = std::min(frames, in->getNumberOfFrames());

    // Where each channel's samples lie, whatever the layout: a pointer and a stride per channel.
    const unsigned inStride = in->getIsInterleaved() ? in->getNumberOfChannels() : 1;
    const float* position0 = in->getReadPointer(0);
    // The position is read from two samples when the input has a second channel, else from one.
    // With six interleaved channels the stride is 6, so frame 10 reads samples 60 and 61.
    const float* position1 = in->getNumberOfChannels() >= 2
                                 ? (in->getIsInterleaved() ? position0 + 1 : in->getReadPointer(1))
                                 : nullptr;
    const unsigned outStride = out->getIsInterleaved() ? channels : 1;
    // Interleaved stereo puts channel 1 of frame 5 at sample 1 + 5 x 2 = 11; a planar buffer puts
    // it at index 5 of that channel's own pointer.
    const auto outputOf = [out](unsigned c) {
        return out->getIsInterleaved() ? out->getWritePointer(0) + c : out->getWritePointer(c);
    };
    const unsigned fileChannels = region.numberOfChannels;

    for (unsigned f = 0; f < frames; ++f) {
        // The file frame this output frame plays, or none.
        const float* frame = nullptr;
        if (f < available) {
            const size_t at = static_cast<size_t>(f) * inStride;
            const int64_t position = position1 != nullptr ? TimelinePosition::read(position0[at], position1[at])
                                                          : TimelinePosition::read(position0[at]);
            // The sign is tested before the offset is taken off, because a negative position means
            // a stopped timeline. The difference may itself be negative: position 100 with offset
            // 24000 asks for frame -23900. A null answer from frameAt leaves the output frame
            // silent.
            if (position >= 0)
                frame = region.frameAt(position - offset);
        }
        const size_t to = static_cast<size_t>(f) * outStride;
        // Outputs beyond the file's channels repeat its last one: a stereo file on four outputs
        // plays channels 0, 1, 1, 1. File channels beyond the outputs are not played.
        for (unsigned c = 0; c < channels; ++c)
            outputOf(c)[to] = frame != nullptr ? frame[c < fileChannels ? c : fileChannels - 1] : 0.0f;
    }
    return true;
}

} // namespace zentrova
