#include <zentrova/media/RecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/AudioEncoder.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zentrova {

Counter RecorderNode::counter;

namespace {

// The drain moves the ring out in pieces of this many frames, so its scratch stays small whatever
// the ring holds; the converter and its output scratch are sized for one piece.
constexpr uint32_t kDrainFrames = 8192;

// The temporary file is written in blocks of this many bytes, and read back in blocks of this
// many at stop: few system calls, and no copy through a stream buffer.
constexpr size_t kFileBlockBytes = size_t(1) << 20;

// A ring never takes more than this, whatever its channels and rate: past it the writer drains
// more often instead.
constexpr uint64_t kMaxRingBytes = uint64_t(64) << 20;

// The writer thread drains once a period, and looks at the ring once a poll.
constexpr std::chrono::milliseconds kDrainPeriod{1000};
constexpr std::chrono::milliseconds kDrainPoll{50};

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

uint32_t readChannels(const ZVAnyMap& config) {
    const unsigned channels = config.get<unsigned int>("numberOfRecordedChannels", 2u);
    if (channels < 1 || channels > RecorderNode::MAX_CHANNELS)
        throw std::invalid_argument("numberOfRecordedChannels must be between 1 and " +
                                    std::to_string(RecorderNode::MAX_CHANNELS) + ", got " +
                                    std::to_string(channels));
    return channels;
}

uint32_t readRecordingRate(const ZVAnyMap& config) {
    const unsigned rate = config.get<unsigned int>("recordingSampleRate", 0u);
    if (rate != 0 && (rate < RecorderNode::MIN_SAMPLE_RATE || rate > RecorderNode::MAX_SAMPLE_RATE))
        throw std::invalid_argument("recordingSampleRate must be 0 or between " +
                                    std::to_string(RecorderNode::MIN_SAMPLE_RATE) + " and " +
                                    std::to_string(RecorderNode::MAX_SAMPLE_RATE) + ", got " +
                                    std::to_string(rate));
    return rate;
}

// The frames of a write block, and of a piece of the temporary file read back: whole frames, at
// least one.
size_t fileBlockFramesFor(uint32_t channels) {
    return std::max<size_t>(kFileBlockBytes / sizeof(float) / channels, 1);
}

size_t writeBlockSamplesFor(uint32_t channels) {
    return fileBlockFramesFor(channels) * channels;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// A file's first bytes mapped for reading, or nothing (data() null) when it cannot be mapped.
// Pages read count as the process's own until let go: release gives back those read through.
class MappedFile {
public:
    MappedFile(int descriptor, size_t bytes) : bytes_(bytes) {
        void* address = bytes == 0 ? MAP_FAILED : ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (address != MAP_FAILED) {
            ::madvise(address, bytes, MADV_SEQUENTIAL);
            data_ = static_cast<const float*>(address);
        }
    }
    ~MappedFile() {
        if (data_ != nullptr)
            ::munmap(const_cast<float*>(data_), bytes_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const float* data() const { return data_; }

    // The whole pages below byte `end` let go; read again, they would come from the file anew.
    void release(size_t end) {
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        end = std::min(end, bytes_) / page * page;
        if (data_ == nullptr || end <= released_)
            return;
        ::madvise(const_cast<char*>(reinterpret_cast<const char*>(data_)) + released_, end - released_,
                  MADV_DONTNEED);
        released_ = end;
    }

private:
    size_t bytes_;
    const float* data_ = nullptr;
    size_t released_ = 0;
};

// The temporary file's samples, whole frames only: a file cut short mid-frame loses that frame.
std::vector<float> readSamples(const std::string& path, uint32_t channels) {
    std::vector<float> samples;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return samples;
    if (::fseeko(file, 0, SEEK_END) == 0) {
        const off_t bytes = ::ftello(file);
        const uint64_t frameBytes = uint64_t(sizeof(float)) * channels;
        uint64_t frames = bytes > 0 ? uint64_t(bytes) / frameBytes : 0;
        // The encoders count frames in 32 bits.
        frames = std::min<uint64_t>(frames, std::numeric_limits<uint32_t>::max());
        if (frames != 0 && ::fseeko(file, 0, SEEK_SET) == 0) {
            samples.resize(frames * channels);
            if (std::fread(samples.data(), sizeof(float), samples.size(), file) != samples.size())
                samples.clear();
        }
    }
    std::fclose(file);
    return samples;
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

RecorderNode::Staging::Staging(uint32_t channels)
    : planar(channels, kDrainFrames), interleaved(channels, kDrainFrames), resampler(channels, kDrainFrames),
      converted(channels, kDrainFrames) {}

RecorderNode::RecorderNode(const ZVAnyMap& config)
    : temporaryFileName_("tmp_recording_" + std::to_string(::getpid()) + "_" + std::to_string(counter.getNext())),
      channels_(readChannels(config)),
      temporaryFilePath_(joinPath(ZentrovaRuntime::getTemporaryDirectoryPath(), temporaryFileName_)),
      recordingSampleRate_(readRecordingRate(config)),
      writeBlock_(std::make_unique_for_overwrite<float[]>(writeBlockSamplesFor(channels_))),
      writeBlockCapacity_(writeBlockSamplesFor(channels_)) {
    ringFrames_ = ringFramesFor(recordingSampleRate_.load());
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
    stopWriterThread();
    writer_.reset();
    filesystem::FileSystem::deleteFile(temporaryFilePath_);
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
    return temporaryFilePath_;
}

uint64_t RecorderNode::getDroppedFrameCount() const {
    return droppedFrames_.load();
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
    uint32_t unset = 0;
    if (format.sampleRate != 0)
        recordingSampleRate_.compare_exchange_strong(unset, format.sampleRate);
    return format.numberOfChannels == channels_;
}

bool RecorderNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* buffer = input.getBuffer();
    if (buffer == nullptr)
        return true;
    const uint32_t rate = buffer->getSampleRate();
    if (rate != inputSampleRate_.load(std::memory_order_relaxed)) {
        inputSampleRate_.store(rate);
        inputRateChanged_.store(true);
    }
    // Announced before the recording flag is read: a stop that has cleared the flag and then sees
    // no consume announced knows none will touch the ring or the file until the next start.
    consuming_.store(true);
    if (!recording_.load()) {
        consuming_.store(false);
        return true;
    }
    // A recording whose rate no format fixed is kept at the rate its first block arrives with.
    uint32_t unset = 0;
    recordingSampleRate_.compare_exchange_strong(unset, rate);
    // The ring takes planar blocks (or mono) of at least the recorded channels; anything else
    // would be read in the wrong shape, so it is not recorded.
    const bool fits = buffer->getNumberOfChannels() >= channels_ &&
                      (!buffer->getIsInterleaved() || buffer->getNumberOfChannels() == 1);
    const uint32_t frames = buffer->getNumberOfFrames();
    if (fits) {
        if (!recordingRealtime_.load()) {
            // Nothing waits on this thread: the block goes to the file as it is, without the ring,
            // except one the ring could never hold, which no mode records.
            if (frames <= ringFrames_)
                writeBlock(*buffer, frames);
            else
                droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
            reportDroppedFrames();
        } else if (ring_->getAvailableFramesToProduce() >= frames) {
            ring_->produce(*buffer, frames);
        } else {
            droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
        }
    }
    consuming_.store(false);
    return true;
}

void RecorderNode::start() {
    if (recording_.load())
        return;
    // Throws when the file cannot be opened; nothing below has happened then.
    writer_ = std::make_unique<filesystem::FileWriter>(temporaryFilePath_, true);
    writeBlockSamples_ = 0;
    const bool realtime = realtime_.load();
    // No consume records now and no writer thread runs: this thread may replace the ring, or
    // empty it as its consumer (frames a block left after the last drain of the previous
    // recording belong to that one, not to this one).
    try {
        prepareRing(realtime);
        // The writer thread drains through the staging: it is there before the thread starts.
        if (realtime && !makeStaging())
            throw std::bad_alloc();
    } catch (...) {
        // Not recording: the file made above has no recording to hold.
        discardTemporaryFile();
        throw;
    }
    if (ring_ != nullptr)
        ring_->discard(ring_->getAvailableFramesToConsume());
    if (staging_ != nullptr)
        staging_->resampler.reset();
    inputRateChanged_.store(false);
    stopRequested_.store(false);
    droppedFrames_.store(0);
    reportedDroppedFrames_ = 0;
    recordingRealtime_.store(realtime);
    if (realtime) {
        try {
            startWriterThread();
        } catch (...) {
            discardTemporaryFile();
            throw;
        }
    }
    recording_.store(true);
}

void RecorderNode::prepareRing(bool realtime) {
    const uint32_t rate = std::max(recordingSampleRate_.load(), inputSampleRate_.load());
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
    try {
        // Made zeroed, so its pages are the process's before the audio thread first writes them.
        ring_ = std::make_unique<AudioRingBuffer<float>>(frames, channels_, false);
        ringCapacity_ = frames;
    } catch (const std::bad_alloc&) {
        if (ring_ == nullptr)
            throw;
        Logger::warning("[RecorderNode] Could not enlarge the recording ring to " + std::to_string(frames) +
                        " frames; it is drained more often instead.");
    }
    ringFrames_ = ringCapacity_;
}

bool RecorderNode::makeStaging() noexcept {
    if (staging_ != nullptr)
        return true;
    try {
        staging_ = std::make_unique<Staging>(channels_);
        return true;
    } catch (...) {
        return false;
    }
}

void RecorderNode::discardTemporaryFile() {
    writer_.reset();
    filesystem::FileSystem::deleteFile(temporaryFilePath_);
}

bool RecorderNode::stop(const std::string& path, Codec codec) {
    if (!recording_.load())
        return false;
    recording_.store(false);
    // A block consumed on another thread (a non-real-time recording in a running graph, or the
    // last real-time block) finishes before this thread drains and closes the file.
    waitForConsumeToLeave();
    stopWriterThread();
    // The writer thread's last drain may have run before the last block arrived.
    appendDataToTemporaryFile(true);
    if (staging_ != nullptr)
        staging_->resampler.reset();
    reportDroppedFrames();
    flushWriteBlock();
    // Like a failed drain, a failed last flush loses samples but not the recording.
    if (!writer_->flush())
        Logger::error("[RecorderNode] Could not write the end of the temp file.");
    writer_.reset();
    // The raw samples may run to gigabytes: they go as soon as the final file is written, or was
    // not, whatever leaves the save.
    struct TemporaryFileRemoval {
        const std::string& path;
        ~TemporaryFileRemoval() { filesystem::FileSystem::deleteFile(path); }
    } removal{temporaryFilePath_};
    const bool written = saveFile(path, codec);
    if (written)
        Logger::info("[RecorderNode] Successfully saved recording to " + path);
    else
        Logger::error("[RecorderNode] Could not save recording to " + path);
    return written;
}

Result<ZVAny> RecorderNode::handleStop() {
    if (!recording_.load())
        return ZVAny(true);
    const Result<std::string> checked = ZentrovaRuntime::checkFilePath(outputFilePath_);
    if (checked.isError())
        return checked.error();
    const std::string& path = checked.value();
    try {
        if (codecFromFileExtension(filesystem::FileSystem::getFileExtension(path)) != Codec::WAV)
            Logger::warning("[RecorderNode] Writing WAV data to " + path);
    } catch (const std::invalid_argument&) {
        // An extension that names no codec: the file is WAV data under the name the caller chose.
    }
    return ZVAny(stop(path, Codec::WAV));
}

void RecorderNode::startWriterThread() {
    writerThread_ = std::thread([this] { recorderThreadProcess(); });
}

void RecorderNode::stopWriterThread() {
    if (!writerThread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    writerThread_.join();
}

void RecorderNode::recorderThreadProcess() {
    auto lastDrain = std::chrono::steady_clock::now();
    while (!stopRequested_.load()) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wake_.wait_for(lock, kDrainPoll, [this] { return stopRequested_.load(); });
        }
        // Once a second, or as soon as the ring is a third full: blocks arriving at a rate the
        // ring holds less than three seconds of (a rate no start knew) still find room.
        const auto now = std::chrono::steady_clock::now();
        if (!stopRequested_.load() && now - lastDrain < kDrainPeriod &&
            ring_->getAvailableFramesToConsume() < ringFrames_ / 3)
            continue;
        lastDrain = now;
        appendDataToTemporaryFile(false);
        reportDroppedFrames();
        flushWriteBlock();
    }
}

void RecorderNode::reportDroppedFrames() {
    const uint64_t dropped = droppedFrames_.load(std::memory_order_relaxed);
    if (dropped == reportedDroppedFrames_)
        return;
    Logger::warning("[RecorderNode] Dropped " + std::to_string(dropped - reportedDroppedFrames_) +
                    " frames: the recording ring had no room for them (" + std::to_string(dropped) +
                    " in this recording).");
    reportedDroppedFrames_ = dropped;
}

void RecorderNode::appendDataToTemporaryFile(bool endOfInput) {
    // Without staging, no ring was ever drained and no converter ever held a frame back.
    if (writer_ == nullptr || staging_ == nullptr)
        return;
    Staging& staging = *staging_;
    if (inputRateChanged_.exchange(false))
        staging.resampler.reset();
    const uint32_t inputRate = inputSampleRate_.load();
    const uint32_t recordingRate = recordingSampleRate_.load();

    if (ring_ != nullptr) {
        AudioBuffer<float> planar(channels_, kDrainFrames, false, inputRate, staging.planar.getBuffers());
        for (uint32_t n; (n = std::min(ring_->getAvailableFramesToConsume(), kDrainFrames)) != 0;) {
            ring_->consume(planar, n);
            const float* interleaved = staging.planar.getBuffer();
            if (channels_ > 1) {
                conversion::interleave<float>(staging.planar.getBuffers(), staging.interleaved.getBuffer(), channels_,
                                              n);
                interleaved = staging.interleaved.getBuffer();
            }
            if (inputRate == recordingRate)
                writeToTemporaryFile(interleaved, n);
            else
                writeConverted(interleaved, n, inputRate, recordingRate);
        }
    }
    if (endOfInput && inputRate != recordingRate) {
        // The converter's tail: what it held back waiting for more input.
        const uint32_t capacity = staging.converted.getMaxNumberOfFrames();
        for (int guard = 0; guard < 64; ++guard) {
            const uint32_t produced =
                staging.resampler.process(staging.interleaved.getBuffer(), staging.converted.getBuffer(), inputRate,
                                          recordingRate, 0, capacity, channels_, true);
            if (produced == 0)
                break;
            writeToTemporaryFile(staging.converted.getBuffer(), produced);
        }
    }
}

void RecorderNode::writeBlock(const AudioBuffer<float>& buffer, uint32_t frames) {
    if (writer_ == nullptr)
        return;
    const bool rateChanged = inputRateChanged_.exchange(false);
    const uint32_t inputRate = inputSampleRate_.load();
    const uint32_t recordingRate = recordingSampleRate_.load();
    if (inputRate != recordingRate && !makeStaging()) {
        // No converter could be made for this block: it is lost, counted like one the ring refused.
        droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    if (rateChanged && staging_ != nullptr)
        staging_->resampler.reset();
    std::array<const float*, MAX_CHANNELS> channels{};
    const size_t blockFrames = writeBlockCapacity_ / channels_;
    for (uint32_t done = 0; done < frames;) {
        for (uint32_t c = 0; c < channels_; ++c)
            channels[c] = buffer.getReadPointer(c) + done;
        if (inputRate == recordingRate) {
            // Interleaved straight into the write block.
            if (writeBlockSamples_ == writeBlockCapacity_)
                flushWriteBlock();
            const uint32_t n = static_cast<uint32_t>(
                std::min<size_t>(frames - done, blockFrames - writeBlockSamples_ / channels_));
            float* out = writeBlock_.get() + writeBlockSamples_;
            if (channels_ == 1)
                std::memcpy(out, channels[0], size_t(n) * sizeof(float));
            else
                conversion::interleave<float>(channels.data(), out, channels_, n);
            writeBlockSamples_ += size_t(n) * channels_;
            done += n;
        } else {
            const uint32_t n = std::min(frames - done, kDrainFrames);
            float* interleaved = staging_->interleaved.getBuffer();
            conversion::interleave<float>(channels.data(), interleaved, channels_, n);
            writeConverted(interleaved, n, inputRate, recordingRate);
            done += n;
        }
    }
}

void RecorderNode::writeConverted(const float* interleaved, uint32_t frames, unsigned inputRate,
                                  unsigned recordingRate) {
    // Feed the converter no more input than its output scratch can take at this ratio, and let it
    // give back what it held over before the next piece, so nothing it was handed is dropped.
    Resampler& resampler = staging_->resampler;
    const uint32_t capacity = staging_->converted.getMaxNumberOfFrames();
    const double ratio = double(recordingRate) / double(inputRate);
    const uint32_t piece =
        ratio <= 1.0 ? capacity : std::max<uint32_t>(1, uint32_t(double(capacity - 8) / ratio));
    float* output = staging_->converted.getBuffer();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(piece, frames - done);
        uint32_t produced = resampler.process(interleaved + size_t(done) * channels_, output, inputRate,
                                              recordingRate, count, capacity, channels_, false);
        writeToTemporaryFile(output, produced);
        done += count;
        while (resampler.getNumberOfBufferedFrames() != 0) {
            produced = resampler.process(interleaved, output, inputRate, recordingRate, 0, capacity, channels_, false);
            if (produced == 0)
                break;
            writeToTemporaryFile(output, produced);
        }
    }
}

void RecorderNode::writeToTemporaryFile(const float* interleaved, uint32_t frames) {
    size_t samples = size_t(frames) * channels_;
    while (samples != 0) {
        if (writeBlockSamples_ == writeBlockCapacity_)
            flushWriteBlock();
        const size_t n = std::min(samples, writeBlockCapacity_ - writeBlockSamples_);
        std::memcpy(writeBlock_.get() + writeBlockSamples_, interleaved, n * sizeof(float));
        writeBlockSamples_ += n;
        interleaved += n;
        samples -= n;
    }
}

void RecorderNode::flushWriteBlock() {
    if (writeBlockSamples_ == 0 || writer_ == nullptr)
        return;
    const uint64_t bytes = uint64_t(writeBlockSamples_) * sizeof(float);
    writeBlockSamples_ = 0;
    // A piece this large passes the stream's buffer by: one system call.
    if (writer_->write(writeBlock_.get(), bytes)) {
        if (Logger::isEnabled(LogLevel::Trace))
            Logger::trace("[RecorderNode] Successfully written " + std::to_string(bytes) + " bytes to temp file.");
    } else {
        Logger::error("[RecorderNode] Could not write " + std::to_string(bytes) + "bytes to temp file.");
    }
}

bool RecorderNode::saveFile(const std::string& path, Codec codec) {
    if (!filesystem::FileSystem::fileExists(temporaryFilePath_))
        return false;
    if (codec == Codec::WAV)
        return saveWavFile(path);
    std::vector<float> samples = readSamples(temporaryFilePath_, channels_);
    if (samples.empty())
        return false;
    const auto frames = static_cast<unsigned>(samples.size() / channels_);
    const AudioBuffer<float> buffer(channels_, frames, recordingSampleRate_.load(), samples.data());
    const std::vector<uint8_t> encoded = AudioEncoder::encode(buffer, codec);
    samples = std::vector<float>();
    // An encoder that produced nothing (APPLE has none) must not leave an empty file as success.
    if (encoded.empty() || !ZentrovaRuntime::writeOutputFile(path, encoded.data(), encoded.size())) {
        Logger::error("[RecorderNode] Could not save output file.");
        return false;
    }
    return true;
}

bool RecorderNode::saveWavFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(temporaryFilePath_.c_str(), "rb"), &std::fclose);
    if (input == nullptr || ::fseeko(input.get(), 0, SEEK_END) != 0)
        return false;
    const off_t bytes = ::ftello(input.get());
    const uint64_t frames = bytes > 0 ? uint64_t(bytes) / (uint64_t(sizeof(float)) * channels_) : 0;
    if (frames == 0 || ::fseeko(input.get(), 0, SEEK_SET) != 0)
        return false;
    // The RIFF sizes are 32-bit: a longer recording cannot be a WAV file.
    if (frames * channels_ * sizeof(short) > std::numeric_limits<uint32_t>::max() - 4096u) {
        Logger::error("[RecorderNode] The recording is too long for a WAV file.");
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(recordingSampleRate_.load());
    info.channels = static_cast<int>(channels_);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    filesystem::OutputFile file = ZentrovaRuntime::createOutputFile(path);
    SNDFILE* output = file.isOpen() ? sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE) : nullptr;
    if (output == nullptr) {
        Logger::error("[RecorderNode] Could not save output file.");
        return false;
    }
    // The plain chunks every reader knows, as the in-memory encoder writes them.
    sf_command(output, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The samples are converted where the temporary file's pages already are (mapped, no copy
    // out of them, and let go piece by piece, so the recording's length never shows in the
    // process's memory), or read in large pieces where it cannot be mapped. The 16-bit samples go to
    // the file as they are (little-endian, as WAV stores them), in large pieces past the library's
    // own small buffer: each write is one system call.
    // The pieces' storage is no larger than the recording, and left unwritten until filled.
    const uint64_t pieceFrames = std::min<uint64_t>(fileBlockFramesFor(channels_), frames);
    MappedFile mapped(::fileno(input.get()), size_t(frames) * channels_ * sizeof(float));
    const auto samples =
        std::make_unique_for_overwrite<float[]>(mapped.data() != nullptr ? 0 : pieceFrames * channels_);
    const auto converted = std::make_unique_for_overwrite<short[]>(pieceFrames * channels_);
    bool written = true;
    for (uint64_t done = 0; written && done < frames;) {
        const uint64_t count = std::min(pieceFrames, frames - done);
        const size_t values = size_t(count) * channels_;
        const float* piece = mapped.data() != nullptr ? mapped.data() + size_t(done) * channels_ : samples.get();
        if (mapped.data() == nullptr)
            written = std::fread(samples.get(), sizeof(float), values, input.get()) == values;
        if (written) {
            conversion::floatToShortInt(piece, converted.get(), static_cast<unsigned>(values));
            if constexpr (std::endian::native == std::endian::big)
                for (size_t i = 0; i < values; ++i)
                    converted[i] = static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(converted[i])));
            const auto bytes = sf_count_t(values * sizeof(short));
            written = sf_write_raw(output, converted.get(), bytes) == bytes;
        }
        done += count;
        mapped.release(size_t(done) * channels_ * sizeof(float));
    }
    // A file cut short is no recording: uncommitted, the output file leaves none.
    written = sf_close(output) == 0 && written && file.commit();
    if (!written)
        Logger::error("[RecorderNode] Could not save output file.");
    return written;
}

} // namespace zentrova
