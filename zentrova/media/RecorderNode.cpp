#include <zentrova/media/RecorderNode.h>

#include <cctype>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/WavFileWriter.h>
#include <zentrova/graph/NodeKeys.h>
#include <zentrova/media/RecordingEncoder.h>
#include <zentrova/media/RecordingTakes.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zentrova {

Counter RecorderNode::counter;

namespace {

// A ring never takes more than this, whatever its channels and rate: past it the writer drains
// more often instead.
constexpr uint64_t kMaxRingBytes = uint64_t(64) << 20;

ZVAnyMap configurationEntry(const char* key, int defaultValue, int minValue, const char* description) {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
        {CONFIGURATION_FIELD_NAME, ZVAny(key)},
        {CONFIGURATION_FIELD_DEFAULT, ZVAny(defaultValue)},
        {CONFIGURATION_FIELD_MIN_VALUE, ZVAny(minValue)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
}

ZVAnyMap booleanAction(const char* description) {
    return ZVAnyMap{
        {ACTION_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_BOOLEAN)},
        {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny("`true` on success.")},
    };
}

// No channel at all would leave a recording with no frame to count its samples by, and more than
// the WAV file every take is saved as holds would record what no stop can save. More channels than
// a recording usually has are the caller's to choose, and said: what they cost in memory is held to
// the buffered-audio limit at start.
uint32_t readChannels(const ZVAnyMap& config) {
    const unsigned channels = config.get<unsigned int>("numberOfRecordedChannels", 2u);
    if (channels < 1)
        throw std::invalid_argument("numberOfRecordedChannels must be at least 1, got " + std::to_string(channels));
    if (const std::string refused = WavFileWriter::channelsRefusal(channels); !refused.empty())
        throw std::invalid_argument("numberOfRecordedChannels of " + std::to_string(channels) +
                                    " cannot be recorded: a recording is saved as a WAV file, and " + refused);
    if (const std::optional<std::string> unusual =
            SchemaValueCheck::outsideUsualRange("numberOfRecordedChannels", ZVAny(channels), NodeKeys::channels()))
        Logger::warning("[RecorderNode] " + *unusual + "; it is used as given.");
    return channels;
}

// A rate above any a recording usually has is the caller's to choose (the writer converts to it in
// pieces of its fixed scratch), and said.
uint32_t readRecordingRate(const ZVAnyMap& config) {
    const unsigned rate = config.get<unsigned int>("recordingSampleRate", 0u);
    if (rate != 0 && rate < RecorderNode::MIN_SAMPLE_RATE)
        throw std::invalid_argument("recordingSampleRate must be 0 or at least " +
                                    std::to_string(RecorderNode::MIN_SAMPLE_RATE) + ", got " + std::to_string(rate));
    if (const std::optional<std::string> unusual =
            SchemaValueCheck::outsideUsualRange("recordingSampleRate", ZVAny(rate), NodeKeys::rate()))
        Logger::warning("[RecorderNode] " + *unusual + "; it is used as given.");
    return rate;
}

// The file name of the temporary recording at the path: the name of a recorder without an ID.
std::string fileNameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

NodeTypeInfo RecorderNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Recorder";
    info.displayName = "Recorder";
    info.description = "Records the incoming audio data to a file.";
    info.categories = {NODE_CATEGORY_UTILITY, NODE_CATEGORY_AUDIO_PROCESSING};
    info.configuration = ZVAnyMap{
        {"recordingSampleRate",
         ZVAny(configurationEntry("recordingSampleRate", 0, 0,
                                  "The sample rate which the output file will be saved with. 0 "
                                  "(SAMPLE_RATE_UNDEFINED) means the sample rate will be set to the first received bus "
                                  "sample rate in setBusFormat."))},
        {"numberOfRecordedChannels",
         ZVAny(configurationEntry("numberOfRecordedChannels", 2, 1,
                                  "Number of channels to record. Must match the number of channels of the incoming "
                                  "audio buffer."))},
    };
    info.properties = ZVAnyMap{
        {"outputFilePath", ZVAny(ZVAnyMap{
                               {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
                               {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny("@output/recording.wav")},
                               {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                               {PROPERTY_FIELD_DESCRIPTION, ZVAny("The output file path for the recording.")},
                           })},
    };
    info.actions = ZVAnyMap{
        {"start", ZVAny(booleanAction("Starts the recording."))},
        {"stop", ZVAny(booleanAction("Stops the recording."))},
    };
    return info;
}

RecorderNode::RecorderNode(const ZVAnyMap& config)
    : channels_(readChannels(config)),
      temporary_(&ZentrovaRuntime::getTemporaryDirectoryPath,
                 "tmp_recording_" + std::to_string(::getpid()) + "_" + std::to_string(counter.getNext()), channels_),
      writer_(temporary_, channels_, readRecordingRate(config)) {
    ringFrames_ = ringFramesFor(writer_.getRecordingRate());
    // Built once for every node, and only read after.
    static const NodeTypeInfo info = getNodeTypeInfo();
    registerProperty(
        "outputFilePath", info.getProperty("outputFilePath"),
        ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(outputFilePath_); })),
        ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
            const std::string path = ZVAny::convert<std::string>(value);
            // Refused paths never reach the node: the stop would write there.
            const Result<std::string> checked = ZentrovaRuntime::checkFilePath(path);
            if (checked.isError())
                return checked.error();
            outputFilePath_ = path;
            return {};
        })));
    registerAction("start", info.getAction("start"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        start();
        return ZVAny(true);
    });
    registerAction("stop", info.getAction("stop"),
                   [this](const ZVAnyMap&) -> Result<ZVAny> { return handleStop(); });
}

RecorderNode::~RecorderNode() {
    const bool recording = recording_.load();
    // Ended as a stop ends it, so that its length is all it caught.
    endRecording();
    if (hasUnsavedRecording() && !holdsAudio())
        discardUnsaved();
    // Not saved (a stop decides where a recording goes), but neither gone nor left without a word.
    if (hasUnsavedRecording()) {
        const std::string name = getObjectID().empty() ? std::string() : " " + getObjectID();
        const std::string whyUnsaved = "its recorder was destroyed first";
        std::string error;
        const std::optional<filesystem::KeptRecording> kept = keepTake(whyUnsaved, error);
        std::string where;
        if (kept.has_value()) {
            where = "it is kept in " + kept->describe() + ".";
        } else {
            // The only copy stays where it is, the run's temporary folder kept for it; the next
            // start's clean-up keeps it under a name of its own, or names it where it is.
            take_->left(temporary_.getPath(), whyUnsaved);
            temporary_.leave();
            where = "it could not be kept under a name of its own (" + error + ") and stays in " +
                    temporary_.getPath() + ".";
        }
        Logger::warning("[RecorderNode] The recording of recorder" + name + " (" + describeLength() + ", for " +
                        outputFilePath_ + ") was not saved: " +
                        (recording ? "the node was destroyed while it recorded; "
                                   : "the node was destroyed before a stop could save it; ") +
                        where);
    }
    letGoOfTake();
    temporary_.remove();
}

void RecorderNode::letGoOfTake() {
    if (take_ == nullptr)
        return;
    take_->forgetRecorder();
    // A saved take is in its file, and the file no longer this recorder's to hold.
    if (take_->getState() == RecordingTake::State::Saved)
        RecordingTakes::drop(*take_);
    take_.reset();
}

Result<void> RecorderNode::setValue(const std::string& key, const ZVAny& value) {
    if (key == "isRealTime") {
        setIsRealtime(ZVAny::convert<bool>(value));
        return {};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<ZVAny> RecorderNode::getValue(const std::string& key) {
    if (key == "isRealTime")
        return ZVAny(getIsRealtime());
    if (key == "isRecording")
        return ZVAny(getIsRecording());
    return Node::getValue(key);
}

void RecorderNode::setIsRealtime(bool realtime) {
    realtime_.store(realtime);
}

bool RecorderNode::getIsRealtime() const {
    return realtime_.load();
}

bool RecorderNode::getIsRecording() const {
    return recording_.load();
}

const std::string& RecorderNode::getTemporaryFilePath() const {
    return temporary_.getPath();
}

uint64_t RecorderNode::getDroppedFrameCount() const {
    return writer_.getDroppedFrames();
}

uint64_t RecorderNode::getLostFrameCount() const {
    return temporary_.getLostFrames();
}

bool RecorderNode::hasLostAudio() const {
    return temporary_.getLostFrames() != 0 || writer_.getDroppedFrames() != 0;
}

std::string RecorderNode::describeLostAudio() const {
    const auto seconds = [](uint64_t frames, uint32_t rate) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", double(frames) / std::max<uint32_t>(rate, 1));
        return std::string(text);
    };
    std::string description;
    if (const uint64_t lost = temporary_.getLostFrames(); lost != 0)
        description = seconds(lost, writer_.getRecordingRate()) +
                      " s of audio could not be written to the temporary recording (" +
                      temporary_.getFailureReason() + ")";
    if (const uint64_t dropped = writer_.getDroppedFrames(); dropped != 0) {
        if (!description.empty())
            description += "; ";
        description += seconds(dropped, writer_.getInputRate()) +
                       " s of audio were dropped (the recording ring had no room for them)";
    }
    return description;
}

uint32_t RecorderNode::getRingFrames() const {
    return ringFrames_;
}

uint32_t RecorderNode::ringFramesFor(uint32_t rate) const {
    const uint64_t wanted = uint64_t(rate) * RING_SECONDS;
    const uint64_t affordable = kMaxRingBytes / (uint64_t(sizeof(float)) * channels_);
    return static_cast<uint32_t>(std::max<uint64_t>(RING_FRAMES, std::min(wanted, affordable)));
}

void RecorderNode::waitForConsumeToLeave() const {
    while (consuming_.load())
        std::this_thread::yield();
}

bool RecorderNode::setBusFormat(AudioBusFormat& format) {
    writer_.fixRecordingRate(format.sampleRate);
    return format.numberOfChannels == channels_;
}

bool RecorderNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* buffer = input.getBuffer();
    if (buffer == nullptr)
        return true;
    const uint32_t rate = buffer->getSampleRate();
    writer_.noteInputRate(rate);
    // Announced before the recording flag is read: a stop that has cleared the flag and then sees
    // no consume announced knows none will touch the ring or the file until the next start.
    consuming_.store(true);
    if (!recording_.load()) {
        consuming_.store(false);
        return true;
    }
    // A recording whose rate no format fixed is kept at the rate its first block arrives with.
    writer_.fixRecordingRate(rate);
    // The ring takes planar blocks (or mono) of at least the recorded channels; anything else
    // would be read in the wrong shape, so it is not recorded.
    const bool fits = buffer->getNumberOfChannels() >= channels_ &&
                      (!buffer->getIsInterleaved() || buffer->getNumberOfChannels() == 1);
    const uint32_t frames = buffer->getNumberOfFrames();
    if (fits) {
        if (!recordingRealtime_.load()) {
            // Nothing waits on this thread: the block goes to the file as it is, without the ring,
            // except one the ring could never hold, which no mode records: silence takes its place.
            if (frames <= ringFrames_)
                writer_.writeBlock(*buffer, frames);
            else
                writer_.skipBlock(frames);
        } else if (ring_->getAvailableFramesToProduce() >= frames && writer_.admitBlock(frames)) {
            ring_->produce(*buffer, frames);
        } else {
            writer_.countDropped(frames);
        }
    }
    consuming_.store(false);
    return true;
}

void RecorderNode::start() {
    if (recording_.load())
        return;
    if (hasUnsavedRecording()) {
        // The temporary file is emptied for the new recording: the only copy of the unsaved one
        // takes a name of its own first, as a node going keeps it, or nothing starts.
        std::string error;
        const std::optional<filesystem::KeptRecording> kept =
            keepTake("its recorder started a new recording", error);
        const std::string unsaved = "the unsaved recording of recorder" +
                                    (getObjectID().empty() ? std::string() : " " + getObjectID()) + " (" +
                                    describeLength() + ", for " + outputFilePath_ + ")";
        if (!kept.has_value())
            throw std::runtime_error("Could not start a new recording: " + unsaved + " could not be kept under a "
                                     "name of its own (" + error + "); it stays in " + temporary_.getPath() +
                                     " until a stop saves it");
        Logger::warning("[RecorderNode] A new recording started: " + unsaved + " is kept in " + kept->describe() +
                        ".");
    }
    letGoOfTake();
    // Throws when the file cannot be opened; nothing below has happened then.
    temporary_.open();
    // A run that ends before the take is saved or kept leaves what the next start needs to keep it.
    if (const int failure = temporary_.noteFormat(writer_.getRecordingRate(), keptStem()); failure != 0) {
        temporary_.remove();
        throw std::runtime_error("Could not open output stream for path: " +
                                 filesystem::KeptRecording::notePath(temporary_.getPath()) + " (" +
                                 std::strerror(failure) + ")");
    }
    const bool realtime = realtime_.load();
    // No consume records now and no writer thread runs: this thread may replace the ring, or
    // empty it as its consumer (frames a block left after the last drain of the previous
    // recording belong to that one, not to this one).
    try {
        prepareRing(realtime);
        // The writer thread drains through the staging: it is there before the thread starts.
        (void)ResourceLimits::takeRefusal();
        if (!writer_.prepare(realtime)) {
            const std::string refusal = ResourceLimits::takeRefusal();
            if (!refusal.empty())
                throw std::runtime_error(refusal);
            throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        temporary_.remove();
        throw std::runtime_error("Could not start recording: the memory for " + std::to_string(channels_) +
                                 " channels (numberOfRecordedChannels) could not be allocated");
    } catch (...) {
        // Not recording: the file made above has no recording to hold.
        temporary_.remove();
        throw;
    }
    take_ = RecordingTakes::begin(*this, getObjectID().empty() ? fileNameOf(temporary_.getPath()) : getObjectID());
    if (ring_ != nullptr)
        ring_->discard(ring_->getAvailableFramesToConsume());
    recordingRealtime_.store(realtime);
    if (realtime) {
        try {
            writer_.startThread(*ring_, ringFrames_);
        } catch (...) {
            discardUnsaved();
            throw;
        }
    }
    recording_.store(true);
}

void RecorderNode::prepareRing(bool realtime) {
    const uint32_t rate = std::max(writer_.getRecordingRate(), writer_.getInputRate());
    const uint32_t frames = std::max(ringFrames_, ringFramesFor(rate));
    if (!realtime) {
        // Blocks go straight to the file: only the ring's size, the limit on one block, is kept.
        ringFrames_ = frames;
        return;
    }
    if (ring_ != nullptr && ringCapacity_ >= frames) {
        ringFrames_ = ringCapacity_;
        return;
    }
    // Counted before it is made; a ring the buffered-audio limit refuses is never made.
    const auto ringBytes = [this](uint64_t capacity) { return (capacity + 1) * channels_ * sizeof(float); };
    if (!heldRing_.resize(ringBytes(frames), "A recorder's ring")) {
        if (ring_ == nullptr)
            throw std::runtime_error(ResourceLimits::takeRefusal());
        Logger::warning("[RecorderNode] Could not enlarge the recording ring to " + std::to_string(frames) +
                        " frames; it is drained more often instead.");
        ringFrames_ = ringCapacity_;
        return;
    }
    try {
        // Made zeroed, so its pages are the process's before the audio thread first writes them.
        ring_ = std::make_unique<AudioRingBuffer<float>>(frames, channels_, false);
        ringCapacity_ = frames;
    } catch (const std::bad_alloc&) {
        (void)heldRing_.resize(ring_ != nullptr ? ringBytes(ringCapacity_) : 0, "A recorder's ring");
        if (ring_ == nullptr)
            throw;
        Logger::warning("[RecorderNode] Could not enlarge the recording ring to " + std::to_string(frames) +
                        " frames; it is drained more often instead.");
    }
    ringFrames_ = ringCapacity_;
}

bool RecorderNode::stop(const std::string& path, Codec codec, const std::atomic<bool>* cancel) {
    std::string file, failure;
    return endAndSave(path, codec, cancel, false, file, failure) == Saved::Whole;
}

bool RecorderNode::hasUnsavedRecording() const {
    return take_ != nullptr && take_->getState() == RecordingTake::State::Unsaved;
}

bool RecorderNode::holdsAudio() const {
    const uint64_t recorded = temporary_.getRecordedFrames();
    const uint64_t dropped = writer_.getDroppedFrames() * std::max<uint32_t>(writer_.getRecordingRate(), 1) /
                             std::max<uint32_t>(writer_.getInputRate(), 1);
    return recorded > temporary_.getLostFrames() + dropped;
}

void RecorderNode::endRecording() {
    if (!recording_.load())
        return;
    recording_.store(false);
    // A block consumed on another thread (a non-real-time recording in a running graph, or the
    // last real-time block) finishes before this thread drains and closes the file.
    waitForConsumeToLeave();
    writer_.stopThread();
    // The writer thread's last drain may have run before the last block arrived; the silence of
    // blocks dropped after the last one kept is written now too, so what the recording holds
    // after this is all the final file will hold.
    writer_.drain(recordingRealtime_.load() ? ring_.get() : nullptr, true);
    temporary_.close();
    // The rate a first block fixed after the start; a note that cannot say it leaves the file
    // for the clean-up to name where it is.
    (void)temporary_.noteFormat(writer_.getRecordingRate(), keptStem());
    take_->ended(describeLength());
}

std::optional<filesystem::KeptRecording> RecorderNode::keepTake(const std::string& whyUnsaved, std::string& error) {
    if (!hasUnsavedRecording()) {
        error = "no recording waits to be saved";
        return std::nullopt;
    }
    const std::string path = temporary_.keepAs(keptStem(), writer_.getRecordingRate(), error);
    if (path.empty())
        return std::nullopt;
    filesystem::KeptRecording kept(path, channels_, writer_.getRecordingRate(), temporary_.getRecordedFrames());
    take_->kept(kept, whyUnsaved);
    return kept;
}

RecorderNode::Finished RecorderNode::finishTake() {
    Finished finished;
    std::string file, failure;
    const Saved saved = endAndSave(outputFilePath_, Codec::WAV, nullptr, true, file, failure);
    if (saved == Saved::Idle)
        return finished;
    if (saved == Saved::Whole) {
        finished.saved = true;
        finished.file = file;
        return finished;
    }
    finished.failure = saved == Saved::WithLostAudio
                           ? "Saved recording to " + file + " with silence in place of lost audio: " + failure
                           : "Could not save recording to " + file + ": " + failure;
    if (!hasUnsavedRecording())
        return finished;
    std::string error;
    finished.kept = keepTake("its host ended before a stop could save it", error);
    if (!finished.kept.has_value()) {
        // The node's destruction leaves it where it is.
        finished.failure += "; it could not be kept under a name of its own (" + error + ")";
        finished.file = temporary_.getPath();
    }
    return finished;
}

std::string RecorderNode::keptStem() const {
    return getObjectID().empty() ? std::string("recorder") : getObjectID();
}

uint32_t RecorderNode::getRecordedChannels() const {
    return temporary_.getNumberOfChannels();
}

uint32_t RecorderNode::getRecordedSampleRate() const {
    return writer_.getRecordingRate();
}

std::string RecorderNode::describeLength() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s",
                  double(temporary_.getRecordedFrames()) / std::max<uint32_t>(writer_.getRecordingRate(), 1));
    return text;
}

std::string RecorderNode::describeKept() const {
    if (!hasUnsavedRecording())
        return std::string();
    return "; the recording (" + describeLength() + ") is kept in " + temporary_.getPath() +
           " until a stop saves it or the next start";
}

RecorderNode::Saved RecorderNode::endAndSave(const std::string& path, Codec codec, const std::atomic<bool>* cancel,
                                             bool byProgram, std::string& file, std::string& failure) {
    if (!recording_.load() && !hasUnsavedRecording())
        return Saved::Idle;
    // Stopped first, whatever follows: a recording a stop cannot save ends all the same, and waits
    // in its temporary file for a stop that can.
    endRecording();
    file = path;
    const auto refuse = [this, byProgram, &file, &failure](const std::string& why) {
        failure = why + (byProgram ? std::string() : describeKept());
        Logger::error("[RecorderNode] Could not save recording to " + file + ": " + failure);
        return Saved::Nothing;
    };
    const bool lost = hasLostAudio();
    const Result<std::string> checked = ZentrovaRuntime::checkFilePath(path);
    if (checked.isError()) {
        // What was caught waits for a path the stop may write.
        if (!holdsAudio())
            discardUnsaved();
        return refuse(checked.error().message);
    }
    if (!holdsAudio()) {
        // Silence in place of what was lost would be all the file holds: it replaces nothing.
        discardUnsaved();
        return refuse("the recording holds no audio" + (lost ? " (" + describeLostAudio() + ")" : std::string()));
    }
    file = checked.value();
    try {
        if (codec == Codec::WAV &&
            codecFromFileExtension(filesystem::FileSystem::getFileExtension(file)) != Codec::WAV)
            Logger::warning("[RecorderNode] Writing WAV data to " + file);
    } catch (const std::invalid_argument&) {
        // An extension that names no codec: the file is WAV data under the name the caller chose.
    }
    // The asset directories' limit, on what the WAV file will hold (every frame the recording
    // holds, the silence of what was lost or dropped included, and its header), whole also over a
    // file it replaces, which stays until the rename.
    AssetSpaceReservation outputSpace;
    const uint64_t size =
        WavFileWriter::fileBytes(temporary_.getRecordedFrames(), channels_, WavFileWriter::Samples::Int16);
    if (const std::optional<Error> full = ZentrovaRuntime::reserveAssetSpace(size, {file}, outputSpace))
        return refuse(full->message);
    if (const std::optional<std::string> other = RecordingTakes::claim(*take_, file, byProgram))
        return refuse("the recorder " + *other + " saved its recording there");
    std::string written;
    if (!RecordingEncoder::save(temporary_, file, codec, writer_.getRecordingRate(), cancel, &written)) {
        RecordingTakes::release(*take_);
        if (cancel != nullptr && cancel->load()) {
            // Given up by the caller: nothing is kept.
            discardUnsaved();
            Logger::info("[RecorderNode] Saving the recording to " + file + " was cancelled.");
            failure.clear();
            return Saved::Nothing;
        }
        return refuse(written + (lost ? "; " + describeLostAudio() : std::string()));
    }
    // In its file: the raw samples, which may run to gigabytes, go now.
    RecordingTakes::saved(*take_);
    temporary_.remove();
    if (lost) {
        failure = describeLostAudio();
        Logger::error("[RecorderNode] Saved recording to " + file + " with silence in place of lost audio: " + failure);
        return Saved::WithLostAudio;
    }
    Logger::info("[RecorderNode] Successfully saved recording to " + file);
    return Saved::Whole;
}

void RecorderNode::discardUnsaved() {
    temporary_.remove();
    if (take_ != nullptr)
        RecordingTakes::drop(*take_);
    take_.reset();
}

Result<ZVAny> RecorderNode::handleStop() {
    std::string file, failure;
    switch (endAndSave(outputFilePath_, Codec::WAV, nullptr, false, file, failure)) {
    case Saved::WithLostAudio:
        // Lost audio is a failure, not a false: the recording the caller asked for is not whole,
        // even where what was caught is saved.
        return Error{"Saved recording to " + file + " with silence in place of lost audio: " + failure};
    case Saved::Nothing:
        return Error{"Could not save recording to " + file + ": " + failure};
    case Saved::Idle:
    case Saved::Whole:
        break;
    }
    return ZVAny(true);
}

} // namespace zentrova
