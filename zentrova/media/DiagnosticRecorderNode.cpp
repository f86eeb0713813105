/*
 * Records passing audio into per-tap ring buffers and writes them out as files on request. On the
 * audio thread, process mirrors the dump flag, counts frames and hands the block to the recording
 * tap, which appends it between beginWrite and endWrite. On a control thread, dump claims
 * dumping_, then has each tap wait for its writer, unroll its ring oldest frame first, encode it
 * and write it. The ring fields are plain variables, so they may be touched only under that
 * handshake; a block that arrives during a dump passes through unrecorded.
 */
#include <zentrova/media/DiagnosticRecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/AudioEncoder.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace zentrova {

namespace {

// How long a dump waits for the audio thread: to see the dump, and to finish a block it began
// before the dump.
constexpr std::chrono::milliseconds kDumpWait(250);

// Called from the constructor's initializer list, so a refused length throws before any tap
// storage is allocated.
uint32_t readSampleSeconds(const ZVAnyMap& config) {
    const unsigned seconds = config.get<unsigned int>(
        "sampleSeconds", static_cast<unsigned>(DiagnosticRecorderNode::DEFAULT_SAMPLE_SECONDS));
    // The storage holds seconds x 48000 frames plus one, counted in 32 bits.
    constexpr uint64_t kMaxSeconds =
        (std::numeric_limits<uint32_t>::max() - 1) / DiagnosticRecorderNode::STORAGE_FRAMES_PER_SECOND;
    // kMaxSeconds is 4294967294 / 48000 = 89478: 89478 x 48000 + 1 still fits in 32 bits, one
    // second more would not.
    if (seconds < 1 || seconds > kMaxSeconds)
        throw std::invalid_argument("sampleSeconds must be between 1 and " + std::to_string(kMaxSeconds) +
                                    ", got " + std::to_string(seconds));
    // Each second is 48,000 frames of every channel held in memory from the start.
    if (const double limit = ResourceLimits::get().maxSampleSeconds; limit > 0 && seconds > limit)
        throw std::invalid_argument(ResourceLimits::refusal("sampleSeconds " + std::to_string(seconds),
                                                            ResourceLimits::describeSeconds(limit), "maxSampleSeconds"));
    return seconds;
}

// Waits until done() holds or the deadline passes; true when it held.
template <typename Done> bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done) {
    // The condition is tested before the clock, so a wait entered after the deadline still
    // succeeds when the condition already holds.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace

// Describes the node without checking anything: the minimum of 1 stated here is enforced by
// readSampleSeconds, which also applies upper bounds.
NodeTypeInfo DiagnosticRecorderNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "DiagnosticRecorder";
    info.displayName = "DiagnosticRecorder";
    info.description = "Pass-through node that records audio to a ring buffer for diagnostic dumps.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.configuration = ZVAnyMap{
        {"sampleSeconds",
         ZVAny(ZVAnyMap{
             {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
             {CONFIGURATION_FIELD_NAME, ZVAny("sampleSeconds")},
             {CONFIGURATION_FIELD_DEFAULT, ZVAny(DEFAULT_SAMPLE_SECONDS)},
             {CONFIGURATION_FIELD_MIN_VALUE, ZVAny(1)},
             {CONFIGURATION_FIELD_DESCRIPTION,
              ZVAny("Length of the rolling diagnostic ring buffer in seconds. The node keeps this much of the most "
                    "recent audio in memory so it can be dumped on demand.")},
         })},
    };
    info.properties = ZVAnyMap{
        {"currentFrames",
         ZVAny(ZVAnyMap{
             {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
             {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
             {PROPERTY_FIELD_DESCRIPTION,
              ZVAny("Total number of audio frames recorded since this node was created. Divide by the input sample "
                    "rate to get elapsed seconds. Useful for aligning external log events with positions in the "
                    "dumped recording.")},
         })},
    };
    info.actions = ZVAnyMap{
        {"dump",
         ZVAny(ZVAnyMap{
             {ACTION_FIELD_DESCRIPTION,
              ZVAny("Writes the contents of the rolling diagnostic ring buffer to disk as WAV files (one file per tap, "
                    "suffixed with the tap name). Returns the resulting file path on success. Fails if a dump is "
                    "already in progress.")},
             {ACTION_FIELD_PARAMETERS,
              ZVAny(ZVAnyMap{
                  {"filePath",
                   ZVAny(ZVAnyMap{
                       {ACTION_PARAMETER_FIELD_NAME, ZVAny("filePath")},
                       {ACTION_PARAMETER_FIELD_TYPE, ZVAny(ACTION_PARAMETER_TYPE_STRING)},
                       {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(true)},
                       {ACTION_PARAMETER_FIELD_DESCRIPTION,
                        ZVAny("Output file path without extension. Each tap's recording is written as "
                              "'<filePath>_<tapName>.wav'. If omitted or empty, defaults to '<nodeID>' in the SDK "
                              "temporary directory.")},
                   })},
              })},
             {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_STRING)},
             {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny("Path of the written WAV file.")},
         })},
    };
    return info;
}

// sampleSeconds_ has to be set before createTap runs, because the tap sizes its storage from the
// parent's value.
DiagnosticRecorderNode::DiagnosticRecorderNode(const ZVAnyMap& config) : sampleSeconds_(readSampleSeconds(config)) {
    recordingTap_ = createTap("recording");
    registerProperty("currentFrames", getNodeTypeInfo().getProperty("currentFrames"),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> {
                         return ZVAny(static_cast<long long>(getCurrentFrames()));
                     })));
    registerAction("dump", getNodeTypeInfo().getAction("dump"),
                   [this](const ZVAnyMap& parameters) { return handleDump(parameters); });
}

DiagnosticRecorderNode::~DiagnosticRecorderNode() = default;

// Each tap sits behind its own unique_ptr, so pointers handed out earlier stay valid when the
// vector grows.
DiagnosticRecorderNode::TapNode* DiagnosticRecorderNode::createTap(const std::string& name) {
    taps_.push_back(std::make_unique<TapNode>(name, this));
    return taps_.back().get();
}

uint64_t DiagnosticRecorderNode::getCurrentFrames() const {
    return frames_.load(std::memory_order_relaxed);
}

// Either flag stops the taps: dumping_ from the moment a dump claims the node, freeze_ until
// process or the dump itself clears it.
bool DiagnosticRecorderNode::isFrozen() const noexcept {
    return dumping_.load() || freeze_.load();
}

// Does not pass the format on to the recording tap; that tap notices a changed rate or channel
// count in its own process and resets there.
bool DiagnosticRecorderNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return AudioBusFormat::matchBusFormats(input, output);
}

bool DiagnosticRecorderNode::process(AudioBus& input, AudioBus& output) noexcept {
    // Mirrors the dump flag: a waiting dump takes this as the audio thread's acknowledgement.
    freeze_.store(dumping_.load());
    const AudioBuffer<float>* in = input.getBuffer();
    // Only this thread adds, so a load and a store keep the count exact.
    if (in != nullptr && !isFrozen())
        frames_.store(frames_.load(std::memory_order_relaxed) + in->getNumberOfFrames(), std::memory_order_relaxed);
    // The tap copies input to output itself, so a separate copy is needed only when there is no
    // tap.
    if (recordingTap_ != nullptr)
        recordingTap_->process(input, output);
    else
        output.copyFrom(input);
    return true;
}

bool DiagnosticRecorderNode::dump(const std::string& basePath, Codec codec, bool waitForAudioThread) {
    bool idle = false;
    // The exchange lets one dump in at a time: a second caller finds true, leaves the flag alone
    // and returns false.
    if (!dumping_.compare_exchange_strong(idle, true))
        return false;
    // Stored after the flag is claimed, so a refused second caller cannot change the mode of the
    // dump in progress.
    dumpWaitsForAudioThread_ = waitForAudioThread;
    // Without waiting, the dump sets freeze_ itself in place of process, so it does not depend on
    // the node being processed.
    if (!waitForAudioThread)
        freeze_.store(true);
    bool result = true;
    // The tap's dump stands left of && so that it runs even when result is already false.
    for (const auto& tap : taps_)
        result = tap->dump(basePath, codec) && result;
    // A waiting dump leaves freeze_ alone here; process copies the cleared dumping_ into it at its
    // next block.
    if (!waitForAudioThread)
        freeze_.store(false);
    dumping_.store(false);
    return result;
}

Result<ZVAny> DiagnosticRecorderNode::handleDump(const ZVAnyMap& parameters) {
    std::string basePath;
    if (parameters.hasKey("filePath"))
        basePath = ZVAny::convert<std::string>(parameters.at("filePath"));
    // Noted before basePath is filled in, because the path check below must still know whether the
    // caller chose the path.
    const bool defaultPath = basePath.empty();
    if (defaultPath) {
        const std::string id = getObjectID();
        basePath = joinPath(ZentrovaRuntime::getTemporaryDirectoryPath(), id.empty() ? "zv_recorder" : id);
    }
    // The default lies in the SDK temporary directory, which the path policy admits for files of
    // our own making; a caller's path must lie in the asset directories while the policy is on.
    const Result<std::string> checked = ZentrovaRuntime::checkFilePath(basePath, defaultPath);
    if (checked.isError())
        return checked.error();
    basePath = checked.value();
    // A file refused for the asset directories' limit says so, naming the setting.
    ResourceLimits::takeRefusal();
    if (!dump(basePath, Codec::WAV, false)) {
        // dump answers only false, so without a refusal text the message has to cover both a dump
        // already running and a tap that failed.
        const std::string refusal = ResourceLimits::takeRefusal();
        return Error{refusal.empty() ? std::string("dump failed or already in progress") : "dump failed: " + refusal};
    }
    // Repeats the name TapNode::dump builds from the tap name "recording" and the WAV extension,
    // so these must change together. Files of other taps are written but not reported.
    const std::string path = basePath + "_recording.wav";
    Logger::info("[DiagnosticRecorderNode] Dumped recording to: " + path);
    return ZVAny(path);
}

// ---- Taps ------------------------------------------------------------------------------------

DiagnosticRecorderNode::TapNode::TapNode(const std::string& name, DiagnosticRecorderNode* parent)
    : name_(name), parent_(parent),
      counted_(uint64_t(MAX_KEPT_CHANNELS) * (uint64_t(parent->getSampleSeconds()) * STORAGE_FRAMES_PER_SECOND + 1) *
                sizeof(float),
            "A diagnostic recorder's sample store"),
      storage_(MAX_KEPT_CHANNELS, parent->getSampleSeconds() * STORAGE_FRAMES_PER_SECOND + 1),
      storageFrames_(parent->getSampleSeconds() * STORAGE_FRAMES_PER_SECOND) {
    // Starts at 48000 Hz and two channels, so the capacity equals the full storage: 30 seconds
    // give 1440000 frames.
    reset(sampleRate_.load(), channelCount_.load());
}

DiagnosticRecorderNode::TapNode::~TapNode() = default;

// Never blocks: false means this block goes unrecorded. Each true must be matched by endWrite, or
// the next dump runs into its deadline.
bool DiagnosticRecorderNode::TapNode::beginWrite() noexcept {
    if (parent_->isFrozen())
        return false;
    // Announce the write before looking again: a dump that froze the taps after the first look
    // either is seen by the second, or sees this flag and waits for endWrite.
    writing_.store(true);
    if (parent_->isFrozen()) {
        writing_.store(false);
        return false;
    }
    return true;
}

// The release store pairs with the acquire load in dump, so the samples and indices written before
// it are visible there.
void DiagnosticRecorderNode::TapNode::endWrite() noexcept {
    writing_.store(false, std::memory_order_release);
}

// Clears no memory: with held_ at 0 the old samples are simply out of a dump's reach.
// channelCount_ keeps the full count while keptChannels_ is capped, so six-channel input keeps two
// channels and does not look like a format change at every block.
void DiagnosticRecorderNode::TapNode::reset(uint32_t sampleRate, uint32_t channels) noexcept {
    sampleRate_.store(sampleRate);
    channelCount_.store(channels);
    keptChannels_ = std::min(channels, MAX_KEPT_CHANNELS);
    // With 30 seconds, 44100 Hz uses 1323000 of the 1440000 stored frames, while 96000 Hz would
    // need 2880000 and is cut to 1440000, which is 15 seconds.
    capacity_ = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t(sampleRate) * parent_->getSampleSeconds(), storageFrames_));
    writeIndex_ = 0;
    held_ = 0;
    resetPending_ = false;
}

bool DiagnosticRecorderNode::TapNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (!AudioBusFormat::matchBusFormats(input, output))
        return false;
    // A negotiated format starts an empty buffer; while a dump reads it the reset waits.
    if (beginWrite()) {
        reset(input.sampleRate, input.numberOfChannels);
        endWrite();
    } else {
        // The first block process may record again performs the reset, using that block's own rate
        // and channel count.
        resetPending_ = true;
    }
    return true;
}

bool DiagnosticRecorderNode::TapNode::process(AudioBus& input, AudioBus& output) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    if (in != nullptr && beginWrite()) {
        // Reset comes before append, so one ring never mixes rates or channel counts, and append
        // can rely on the input having at least keptChannels_ channels.
        if (resetPending_ || in->getSampleRate() != sampleRate_.load(std::memory_order_relaxed) ||
            in->getNumberOfChannels() != channelCount_.load(std::memory_order_relaxed))
            reset(in->getSampleRate(), in->getNumberOfChannels());
        append(*in);
        endWrite();
    }
    // Outside the recording branch, so audio keeps flowing during a dump.
    output.copyFrom(input);
    return true;
}

void DiagnosticRecorderNode::TapNode::append(const AudioBuffer<float>& input) noexcept {
    const uint32_t frames = input.getNumberOfFrames();
    // A sample rate of 0 gives a capacity of 0, which would make the modulo below divide by zero.
    if (capacity_ == 0 || frames == 0)
        return;
    // Only the newest capacity frames of a longer block can stay.
    const uint32_t skip = frames > capacity_ ? frames - capacity_ : 0;
    const uint32_t count = frames - skip;
    const uint32_t channels = input.getNumberOfChannels();
    for (uint32_t c = 0; c < keptChannels_; ++c) {
        float* ring = storage_.getBuffers()[c];
        // Each channel starts from the same writeIndex_, which moves only after the loop; this
        // keeps the channels aligned frame by frame.
        uint32_t position = writeIndex_;
        if (input.getIsInterleaved()) {
            // The stride is the input's full channel count, not the kept one: with six channels,
            // channel 1 is read from samples 1, 7, 13 and so on.
            const float* source = input.getReadPointer(0) + size_t(skip) * channels + c;
            for (uint32_t f = 0; f < count; ++f) {
                ring[position] = source[size_t(f) * channels];
                position = position + 1 == capacity_ ? 0 : position + 1;
            }
            continue;
        }
        const float* source = input.getReadPointer(c) + skip;
        // Splits the copy at the end of the ring. With capacity 10, position 7 and 5 frames, 3 go
        // to slots 7 to 9 and the other 2 to slots 0 and 1; without a wrap the second copy has
        // length 0.
        const uint32_t first = std::min(count, capacity_ - position);
        std::memcpy(ring + position, source, size_t(first) * sizeof(float));
        std::memcpy(ring, source + first, size_t(count - first) * sizeof(float));
    }
    // Added in 64 bits so that the sum cannot wrap before the modulo. In the example above, (7 +
    // 5) % 10 leaves the next write at slot 2.
    writeIndex_ = static_cast<uint32_t>((uint64_t(writeIndex_) + count) % capacity_);
    held_ = std::min(held_ + count, capacity_);
}

bool DiagnosticRecorderNode::TapNode::dump(const std::string& basePath, Codec codec) {
    // Outside the parent's dump the ring may be written at any moment, so nothing is read.
    if (!parent_->dumping_.load())
        return false;
    // One deadline serves both waits of this tap, so time spent on the acknowledgement is taken
    // from the wait for the writer.
    const auto deadline = std::chrono::steady_clock::now() + kDumpWait;
    if (parent_->dumpWaitsForAudioThread_ && !waitUntil(deadline, [this] { return parent_->freeze_.load(); })) {
        Logger::error("[DiagnosticRecorderNode] The audio thread did not acknowledge the dump.");
        return false;
    }
    // Acquire: what the last block wrote is visible once its flag reads false.
    if (!waitUntil(deadline, [this] { return !writing_.load(std::memory_order_acquire); })) {
        Logger::error("[DiagnosticRecorderNode] A block was still being recorded; dump abandoned.");
        return false;
    }
    const uint32_t frames = held_;
    // An empty tap counts as a failure, so it makes the node's whole dump answer false even when
    // other taps wrote their files.
    if (frames == 0)
        return false;
    const uint32_t channels = keptChannels_;
    // In a full ring the next slot to be overwritten holds the oldest frame. Otherwise the start
    // lies held_ frames back: capacity 10, held 4 and writeIndex_ 4 give (4 + 10 - 4) % 10 = 0.
    const uint32_t oldest = held_ == capacity_ ? writeIndex_ : (writeIndex_ + capacity_ - held_) % capacity_;
    std::vector<float> planar(size_t(channels) * frames);
    for (uint32_t c = 0; c < channels; ++c) {
        const float* ring = storage_.getBuffers()[c];
        float* out = planar.data() + size_t(c) * frames;
        // Unrolls the ring into time order. With capacity 10, a full ring and oldest at 7, slots 7
        // to 9 come first, then slots 0 to 6.
        const uint32_t first = std::min(frames, capacity_ - oldest);
        std::memcpy(out, ring + oldest, size_t(first) * sizeof(float));
        std::memcpy(out + first, ring, size_t(frames - first) * sizeof(float));
    }
    std::vector<float> interleaved;
    const float* samples = planar.data();
    // A single channel is the same planar or interleaved, so mono skips the second buffer.
    if (channels > 1) {
        interleaved.resize(planar.size());
        // Lists exactly two channel starts; a larger MAX_KEPT_CHANNELS would leave the added
        // pointers null unless they are filled in here.
        const float* channelPointers[MAX_KEPT_CHANNELS] = {planar.data(), planar.data() + frames};
        conversion::interleave<float>(channelPointers, interleaved.data(), channels, frames);
        samples = interleaved.data();
    }
    const AudioBuffer<float> buffer(channels, frames, sampleRate_.load(), const_cast<float*>(samples));
    const std::vector<uint8_t> encoded = AudioEncoder::encode(buffer, codec);
    std::string path = basePath;
    // Base "/tmp/a" and tap "recording" give "/tmp/a_recording.wav". Taps sharing a name produce
    // the same path.
    if (!name_.empty())
        path += "_" + name_;
    path += "." + fileExtensionFromCodec(codec);
    // An empty result means the encoder failed, and the short-circuit then keeps an empty file
    // from being written.
    if (encoded.empty() || !ZentrovaRuntime::writeOutputFile(path, encoded.data(), encoded.size())) {
        Logger::error("[DiagnosticRecorderNode] Could not save output file: " + path +
                      (encoded.empty() ? ": it could not be encoded" : ""));
        return false;
    }
    return true;
}

} // namespace zentrova
