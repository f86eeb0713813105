#include <zentrova/engines/OfflineGraphRenderer.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/FileIdentity.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/OutputFile.h>
#include <zentrova/core/OutputFileSet.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/WavFileWriter.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>
#include <zentrova/media/AudioPlayerDecodedFileSource.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/AudioPlayerNode.h>
#include <zentrova/media/OfflineRendering.h>
#include <zentrova/media/RecordingFileWriter.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zentrova {

namespace {

constexpr const char* OFFLINE_KEY_GRAPH = "graph";
constexpr const char* OFFLINE_KEY_INPUT_FILES = "inputFiles";
constexpr const char* OFFLINE_KEY_OUTPUT_FILES = "outputFiles";
constexpr const char* OFFLINE_KEY_SAMPLE_RATE = "sampleRate";
constexpr const char* OFFLINE_KEY_BUFFER_DURATION = "bufferDurationMs";
constexpr const char* OFFLINE_KEY_MAX_SECONDS = "maxNumberOfSecondsToRender";
constexpr const char* OFFLINE_KEY_IS_RUNNING = "isRunning";
constexpr const char* OFFLINE_ACTION_PROCESS = "process";

Error invalidFileSettings(const OfflineGraphRenderer::AudioFile& file) {
    return Error{"Invalid audio file settings: " + file.filePath};
}

// A graph built from a creation map and filed under `parent`; null when none could be made, with
// `failure` saying why (a builder's exception is logged too).
std::unique_ptr<AudioGraph> createGraph(const ZVAnyMap& configuration, ZentrovaObject* parent, Error& failure) {
    failure = Error{"Could not create audio graph."};
    try {
        return std::unique_ptr<AudioGraph>(AudioGraphFactory::createFiledGraph(configuration, parent));
    } catch (const std::exception& e) {
        Logger::error(std::string("[OfflineGraphRenderer] Could not create audio graph: ") + e.what());
        failure = Error{std::string("Could not create audio graph. ") + e.what()};
        return nullptr;
    }
}

// A list of files fills the graph's buses one for one. `emptyAllowed`: no files at all is a render
// without inputs (driven by its rate and limit), or without outputs from a graph whose output node
// takes nothing (rendered for what it does on the way).
std::optional<Error> fileCountMismatch(const char* side, size_t files, uint32_t buses, bool emptyAllowed) {
    if (files == buses || (files == 0 && emptyAllowed))
        return std::nullopt;
    return Error{std::string("The ") + side + " files (" + std::to_string(files) + ") do not match the graph's " +
                 side + " buses (" + std::to_string(buses) + ")"};
}

bool isValidOutputRate(uint32_t rate) {
    return rate == 0 || (rate >= OfflineGraphRenderer::MIN_FILE_SAMPLE_RATE &&
                         rate <= OfflineGraphRenderer::MAX_FILE_SAMPLE_RATE);
}

// Blocks a limit in seconds allows: none (0) for no limit; at least one for any positive limit;
// saturated at the largest count the block index can reach.
uint32_t blockLimit(double seconds, uint32_t bufferDurationMs) {
    if (seconds == 0.0)
        return 0;
    const double blocks = std::floor(seconds * (1000.0 / bufferDurationMs));
    if (blocks < 1.0)
        return 1;
    if (blocks >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(blocks);
}

// Why an input that could not be loaded cannot even be opened, as ": " and the system's reason
// ("No such file or directory", "Permission denied", "Is a directory"); "" when it opens, and
// the decoder's own message says what is wrong with it.
std::string whyUnreadable(const std::string& filePath) {
    std::string path = filePath.rfind("file://", 0) == 0 ? filePath.substr(7) : filePath;
    if (const Result<std::string> resolved = ZentrovaRuntime::resolveFilePath(path); resolved.isSuccess())
        path = resolved.value();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int reason = fd < 0 ? errno : 0;
    struct stat status {};
    const bool isDirectory = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    if (fd >= 0)
        ::close(fd);
    if (fd < 0)
        return std::string(": ") + std::strerror(reason);
    return isDirectory ? std::string(": ") + std::strerror(EISDIR) : std::string();
}

// Counts a render as under way for as long as it lives.
class RenderScope {
public:
    explicit RenderScope(std::atomic<uint32_t>& count) : count_(count) { count_.fetch_add(1); }
    ~RenderScope() { count_.fetch_sub(1); }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    std::atomic<uint32_t>& count_;
};

// Set by requestStopOfEveryRender, for good: every render under way stops, and every one started
// later stops before its first block. One lock-free flag that each render reads beside its own, so
// that a signal handler may set it.
std::atomic<bool> everyRenderStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in signal handlers");

bool stopped(const std::atomic<bool>& stopRequested) {
    return stopRequested.load() || everyRenderStopped.load();
}

} // namespace

// ---- AudioFile --------------------------------------------------------------------------------

OfflineGraphRenderer::AudioFile::AudioFile(std::string filePath, Codec codec, uint32_t numberOfChannels,
                                           uint32_t sampleRate)
    : filePath(std::move(filePath)), codec(codec), numberOfChannels(numberOfChannels), sampleRate(sampleRate) {}

OfflineGraphRenderer::AudioFile::AudioFile(const ZVAnyMap& map) {
    for (const auto& [key, value] : map) {
        if (key == "filePath")
            filePath = ZVAny::convert<std::string>(value);
        else if (key == "codec")
            codec = codecFromString(ZVAny::convert<std::string>(value));
        else if (key == "numberOfChannels")
            numberOfChannels = ZVAny::convert<unsigned int>(value);
        else if (key == "sampleRate")
            sampleRate = ZVAny::convert<unsigned int>(value);
        else
            Logger::warning("[OfflineGraphRenderer::AudioFile] Unknown parameter: " + RepeatedLog::quoted(key));
    }
}

// ---- One render -------------------------------------------------------------------------------

// Everything a render makes: the players and output writers, their block storage and the bus lists.
// Released when the render returns, whatever the outcome; output files that were not finished
// leave nothing under their names then.
class OfflineGraphRenderer::Render {
public:
    Render(size_t inputs, size_t outputs)
        : inputBuses(static_cast<unsigned>(inputs)), outputBuses(static_cast<unsigned>(outputs)) {}

    // A player for the file, playing; false when the file cannot be played, with `reason` set when
    // its decoder said why. WAV files are read
    // from disk as they play (on the rendering thread, which renders offline) and MP3 and Ogg files
    // decoded a piece at a time as they play, so neither the time to the first block nor the
    // memory held grows with the file's length. Platform-decoded files are loaded whole. Called on
    // the rendering thread, which process marks as rendering offline: the player is built for that
    // thread's playback, so its storage, sized for any block and rate, is touched only where used.
    bool addPlayer(const AudioFile& file, std::string& reason) {
        auto player = std::make_unique<AudioPlayerNode>(ZVAnyMap(), OfflineRendering::playback());
        player->setNumberOfChannels(file.numberOfChannels);
        bool opened = false;
        if (file.codec == Codec::WAV) {
            opened = player->stream(file.filePath, file.codec);
        } else if (file.codec == Codec::MP3 || file.codec == Codec::OGG) {
            std::unique_ptr<AudioPlayerDecodedFileSource> source = openDecoded(file.filePath, file.codec, reason);
            if (source != nullptr) {
                player->setSource(source.get());
                decodedSources.emplace_back(std::move(source), file.filePath);
                if (player->getNumberOfChannels() == 0)
                    player->setNumberOfChannels(player->getSourceNumberOfChannels());
                opened = true;
            }
        } else {
            opened = player->load(file.filePath, file.codec);
        }
        if (!opened)
            return false;
        player->play();
        players.push_back(std::move(player));
        // A file decoded as it plays knows its length only once read to its end: until then it
        // is what its header claims, or what has been decoded.
        lengthsKnown.push_back(file.codec != Codec::MP3 && file.codec != Codec::OGG);
        return true;
    }

    // Each player's block on its input bus, in the channels it plays.
    void prepareInputs(uint32_t rate, uint32_t blockFrames) {
        for (size_t i = 0; i < players.size(); ++i) {
            const uint32_t channels = players[i]->getNumberOfChannels();
            attachBlock(inputBuses.getBus(static_cast<unsigned>(i)), channels, blockFrames, rate);
            AudioBusFormat format(rate, channels, blockFrames);
            (void)players[i]->setBusFormat(format);
        }
    }

    // The next output bus's block and the writer that encodes it into its output file as it is
    // rendered; an error naming the file when the file or its encoder cannot be made.
    std::optional<Error> addOutput(const AudioFile& file, const std::string& path, uint32_t rate, uint32_t blockFrames,
                                   double knownBlocks) {
        const uint32_t channels = file.numberOfChannels;
        attachBlock(outputBuses.getBus(static_cast<unsigned>(outputs.size())), channels, blockFrames, rate);
        const uint32_t recordingRate = file.sampleRate != 0 ? file.sampleRate : rate;
        const double expectedFrames = std::ceil(knownBlocks * blockFrames * (double(recordingRate) / rate));
        outputs.push_back(
            std::make_unique<RecordingFileWriter>(path, file.codec, channels, rate, recordingRate, expectedFrames));
        if (!outputs.back()->open())
            return Error{"Could not write output file: " + path + ": " + outputs.back()->failure()};
        return std::nullopt;
    }

    // Players into the input buses, the graph, the output buses into their files; false when the
    // graph refuses the block.
    bool processBlock(AudioGraph& graph) {
        for (size_t i = 0; i < players.size(); ++i)
            players[i]->produce(inputBuses.getBus(static_cast<unsigned>(i)));
        if (!graph.process(inputBuses, outputBuses))
            return false;
        for (size_t i = 0; i < outputs.size(); ++i)
            if (const AudioBuffer<float>* block = outputBuses.getBus(static_cast<unsigned>(i)).getBuffer())
                (void)outputs[i]->writeBlock(*block, block->getNumberOfFrames());
        return true;
    }

    // A render of no block: each output is written without a frame, a WAV file of its header
    // alone, an empty file for the other codecs (no recording of nothing is encoded), and put in
    // place as a render's outputs are.
    Result<void> finishEmpty(const std::vector<AudioFile>& outputFiles, const std::vector<std::string>& outputPaths,
                             uint32_t rate, const std::atomic<bool>& stopRequested) {
        filesystem::OutputFileSet files;
        // Reserved whole: the set points at them.
        std::vector<filesystem::OutputFile> others;
        others.reserve(outputFiles.size());
        for (size_t i = 0; i < outputFiles.size(); ++i) {
            const AudioFile& file = outputFiles[i];
            if (file.codec == Codec::WAV) {
                const uint32_t fileRate = file.sampleRate != 0 ? file.sampleRate : rate;
                outputs.push_back(std::make_unique<RecordingFileWriter>(outputPaths[i], file.codec,
                                                                        file.numberOfChannels, fileRate, fileRate, 0.0));
                if (!outputs.back()->open() || !outputs.back()->complete())
                    return Error{"Could not write output file: " + outputPaths[i] + ": " + outputs.back()->failure()};
                files.add(outputs.back()->file(), outputPaths[i]);
                continue;
            }
            others.push_back(ZentrovaRuntime::createOutputFile(outputPaths[i]));
            if (!others.back().isOpen())
                return Error{"Could not write output file: " + outputPaths[i] + ": " + others.back().failure()};
            files.add(others.back(), outputPaths[i]);
        }
        return commit(files, stopRequested, 0);
    }

    // Every output's end written, then the files put in place together: a failure or a stop
    // before they are all ready puts none in place.
    Result<void> finish(const std::atomic<bool>& stopRequested, uint32_t blocks) {
        filesystem::OutputFileSet files;
        for (const std::unique_ptr<RecordingFileWriter>& output : outputs) {
            if (!output->complete())
                return Error{"Could not write output file: " + output->getPath() + ": " + output->failure()};
            files.add(output->file(), output->getPath());
        }
        return commit(files, stopRequested, blocks);
    }

    // The first output whose write failed, as the render's error; none while every block reached
    // its file.
    std::optional<Error> lostAudio() const {
        for (const std::unique_ptr<RecordingFileWriter>& output : outputs)
            if (output->hasFailed())
                return Error{"Could not write output file: " + output->getPath() + ": " + output->failure()};
        return std::nullopt;
    }

    // An input that broke off on damaged data, which a whole-file load would have refused; empty
    // when there is none.
    std::string damagedInput() const {
        for (const auto& [source, path] : decodedSources)
            if (source->hasFailed())
                return path;
        return {};
    }

    // Sources the render owns, with their files' paths, outlive the players that play them.
    std::vector<std::pair<std::unique_ptr<AudioPlayerDecodedFileSource>, std::string>> decodedSources;
    std::vector<std::unique_ptr<AudioPlayerNode>> players;
    // Whether each player's length is known for certain before it plays.
    std::vector<bool> lengthsKnown;
    // Each output file, private until its writer finishes: one not finished leaves nothing under
    // its name.
    std::vector<std::unique_ptr<RecordingFileWriter>> outputs;

private:
    // The stop is asked once, when every file is ready: none is put in place after it, all are
    // before it.
    static Result<void> commit(filesystem::OutputFileSet& files, const std::atomic<bool>& stopRequested,
                               uint32_t blocks) {
        if (files.commit([&stopRequested] { return stopped(stopRequested); }))
            return {};
        if (files.wasStopped())
            return Error{"Render stopped after " + std::to_string(blocks) +
                         " blocks, before its output files were put in place"};
        return Error{"Could not write output file: " + files.failure()};
    }

    // The file as a source decoding it as it plays, its path checked as the player's load checks
    // it; null (logged) when it cannot be played, with the decoder's reason in `reason`.
    static std::unique_ptr<AudioPlayerDecodedFileSource> openDecoded(const std::string& filePath, Codec codec,
                                                                     std::string& reason) {
        const std::string path = filePath.rfind("file://", 0) == 0 ? filePath.substr(7) : filePath;
        const Result<std::string> checked = ZentrovaSDK::checkFilePath(path);
        if (checked.isError()) {
            Logger::error("[OfflineGraphRenderer] " +
                          RepeatedLog::quoted(checked.error().message, RepeatedLog::kLineBytes));
            return nullptr;
        }
        try {
            return std::make_unique<AudioPlayerDecodedFileSource>(checked.value(), codec);
        } catch (const std::exception& e) {
            reason = e.what();
            return nullptr;
        }
    }

    // A planar block of channels x frames at rate, kept for the render, on bus.
    void attachBlock(AudioBus& bus, uint32_t channels, uint32_t frames, uint32_t rate) {
        storage.push_back(std::make_unique<buffer::AudioData<float>>(channels, frames));
        buffers.push_back(
            std::make_unique<AudioBuffer<float>>(channels, frames, false, rate, storage.back()->getBuffers()));
        bus.setBuffer(buffers.back().get());
    }

    std::vector<std::unique_ptr<buffer::AudioData<float>>> storage;
    std::vector<std::unique_ptr<AudioBuffer<float>>> buffers;
    AudioBusVector inputBuses;
    AudioBusVector outputBuses;
};

// ---- Engine -----------------------------------------------------------------------------------

OfflineGraphRenderer::OfflineGraphRenderer(const std::string& objectID) : Engine(objectID) {}

OfflineGraphRenderer::OfflineGraphRenderer(const std::string& objectID, const ZVAnyMap& config)
    : OfflineGraphRenderer(objectID) {
    for (const auto& [key, value] : config) {
        const Result<void> applied = setValue(key, value);
        // A file the path policy refuses is not dropped: the renders would then answer success
        // without it.
        if (applied.isError() && (key == OFFLINE_KEY_INPUT_FILES || key == OFFLINE_KEY_OUTPUT_FILES))
            throw std::invalid_argument(applied.error().message);
    }
}

OfflineGraphRenderer::~OfflineGraphRenderer() {
    graph_.reset();
}

Result<void> OfflineGraphRenderer::setValue(const std::string& key, const ZVAny& value) {
    if (key == OFFLINE_KEY_GRAPH) {
        Error failure;
        std::unique_ptr<AudioGraph> graph = createGraph(ZVAny::convert<ZVAnyMap>(value), this, failure);
        if (graph == nullptr)
            return failure;
        // The previous graph goes after the new one is in place.
        std::unique_ptr<AudioGraph> previous = std::exchange(graph_, std::move(graph));
        previous.reset();
        return {};
    }
    if (key == OFFLINE_KEY_INPUT_FILES)
        return appendFiles(inputFiles_, value);
    if (key == OFFLINE_KEY_OUTPUT_FILES)
        return appendFiles(outputFiles_, value);
    if (key == OFFLINE_KEY_SAMPLE_RATE) {
        sampleRate_ = ZVAny::convert<unsigned int>(value);
        return {};
    }
    if (key == OFFLINE_KEY_BUFFER_DURATION) {
        bufferDurationMs_ = ZVAny::convert<unsigned int>(value);
        return {};
    }
    if (key == OFFLINE_KEY_MAX_SECONDS) {
        maxNumberOfSecondsToRender_ = ZVAny::convert<double>(value);
        return {};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<void> OfflineGraphRenderer::appendFiles(std::vector<AudioFile>& list, const ZVAny& value) {
    const ZVAnyVector entries = ZVAny::convert<ZVAnyVector>(value);
    for (const ZVAny& entry : entries) {
        AudioFile file(ZVAny::convert<ZVAnyMap>(entry));
        // The path is checked as the engine takes it: resolved when it is an asset path, refused
        // when the file-path policy does not allow it. Entries before a refused one stay.
        const Result<std::string> checked = ZentrovaSDK::checkFilePath(file.filePath);
        if (checked.isError())
            return checked.error();
        file.filePath = checked.value();
        list.push_back(std::move(file));
    }
    return {};
}

Result<ZVAny> OfflineGraphRenderer::getValue(const std::string& key) {
    if (key == OFFLINE_KEY_MAX_SECONDS)
        return ZVAny(maxNumberOfSecondsToRender_);
    // Answered here, so the property registry never hands the key back to this object.
    if (key == OFFLINE_KEY_IS_RUNNING)
        return ZVAny(isRendering());
    if (key == OFFLINE_KEY_GRAPH) {
        if (graph_ == nullptr)
            return Error{"Audio graph is not set."};
        return graph_->getValue("objectID");
    }
    return Engine::getValue(key);
}

Result<ZVAny> OfflineGraphRenderer::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == OFFLINE_ACTION_PROCESS)
        return processAction(parameters);
    return Engine::callAction(name, parameters);
}

Result<ZVAny> OfflineGraphRenderer::processAction(const ZVAnyMap& parameters) {
    Result<void> rendered;
    if (parameters.hasKey(OFFLINE_KEY_GRAPH)) {
        Error failure;
        const std::unique_ptr<AudioGraph> graph =
            createGraph(ZVAny::convert<ZVAnyMap>(parameters.at(OFFLINE_KEY_GRAPH)), this, failure);
        if (graph == nullptr)
            return failure;
        // The temporary graph leaves the object store when `graph` goes, whatever the outcome.
        rendered = processGraph(*graph);
    } else {
        if (graph_ == nullptr)
            return Error{"Audio graph is not set."};
        rendered = processGraph(*graph_);
    }
    if (rendered.isError())
        return rendered.error();
    return ZVAny(true);
}

Result<void> OfflineGraphRenderer::processGraph(AudioGraph& graph) const {
    return process(graph, inputFiles_, outputFiles_);
}

namespace {

// A render longer than the render limit: `seconds` as asked, or 0 when its inputs ran past it.
Error renderLimitRefusal(double seconds, double limit) {
    return Error{ResourceLimits::refusal(seconds > 0 ? "A render of " + ResourceLimits::describeSeconds(seconds)
                                                     : "A render of its inputs",
                                         ResourceLimits::describeSeconds(limit), "maxRenderSeconds")};
}

// The first two output paths that name one file: the same place however written (".", "..", a
// linked folder, a bind mount, a link to a file not made yet), or two names of one existing file.
// Refused before anything is rendered.
std::optional<Error> sameFileTwice(const std::vector<std::string>& paths) {
    std::vector<filesystem::FileIdentity> files;
    for (const std::string& path : paths)
        files.push_back(filesystem::FileIdentity::of(path));
    for (std::size_t j = 1; j < paths.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            if (files[i].isSameFile(files[j]))
                return Error{"Output files " + std::to_string(i) + " (" + paths[i] + ") and " + std::to_string(j) +
                             " (" + paths[j] + ") are one file: each output needs a file of its own"};
        }
    }
    return std::nullopt;
}

} // namespace

Result<void> OfflineGraphRenderer::checkSettings(const AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                                                 const std::vector<AudioFile>& outputFiles,
                                                 std::vector<std::string>& outputPaths) const {
    const double seconds = maxNumberOfSecondsToRender_;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return Error{"maxNumberOfSecondsToRender must be a finite number of seconds, at least 0"};
    if (const double limit = ResourceLimits::get().maxRenderSeconds; limit > 0 && seconds > limit)
        return renderLimitRefusal(seconds, limit);
    if (inputFiles.empty()) {
        if (sampleRate_ == 0)
            return Error{"sampleRate value must be set on an OfflineGraphRenderer when there are no input files"};
        if (seconds == 0.0)
            return Error{"maxNumberOfSecondsToRender value must be set on an OfflineGraphRenderer to a non-zero "
                         "value when there are no input files"};
    }
    for (const AudioFile& file : inputFiles) {
        if (file.numberOfChannels > MAX_FILE_CHANNELS)
            return invalidFileSettings(file);
        // An input is played by a player, whose sources play one or two channels: asked for more,
        // it would never play out and the render would not end.
        if (file.numberOfChannels != 0 && !AudioPlayerSource::isPlayableFormat(1, file.numberOfChannels))
            return Error{"Input file " + file.filePath + " is to be read as " + std::to_string(file.numberOfChannels) +
                         " channels (its \"numberOfChannels\"); an input is played with 1 or 2"};
    }
    // Output paths are resolved here too: lists handed to process directly were never checked.
    for (const AudioFile& file : outputFiles) {
        if (file.numberOfChannels > MAX_FILE_CHANNELS)
            return Error{"Output file " + file.filePath + " is to hold " + std::to_string(file.numberOfChannels) +
                         " channels (its \"numberOfChannels\"): " + WavFileWriter::channelsRefusal(file.numberOfChannels)};
        if (file.numberOfChannels == 0 || !isValidOutputRate(file.sampleRate))
            return invalidFileSettings(file);
        const Result<std::string> checked = ZentrovaSDK::checkFilePath(file.filePath);
        if (checked.isError())
            return checked.error();
        outputPaths.push_back(checked.value());
    }
    // One file written twice would hold one output, the other lost, and answer success.
    if (const std::optional<Error> twice = sameFileTwice(outputPaths))
        return *twice;
    // Extra files would be ignored or written as silence, missing ones leave buses unfed: the
    // render would answer success for something other than what was asked.
    if (const std::optional<Error> mismatch = fileCountMismatch("input", inputFiles.size(), graph.getNumberOfInputs(), true))
        return *mismatch;
    if (const std::optional<Error> mismatch =
            fileCountMismatch("output", outputFiles.size(), graph.getNumberOfOutputs(), !graph.isOutputNodeConnected()))
        return *mismatch;
    return {};
}

Result<void> OfflineGraphRenderer::process(AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                                           const std::vector<AudioFile>& outputFiles) const {
    const RenderScope scope(rendersUnderWay_);
    stopRequested_.store(false);
    std::vector<std::string> outputPaths;
    // Held until the render returns: the files written then count by what they hold.
    AssetSpaceReservation outputSpace;
    if (const Result<void> checked = checkSettings(graph, inputFiles, outputFiles, outputPaths); checked.isError())
        return checked;

    // Sources that stream from disk wait for their material on this thread rather than leave gaps.
    const OfflineRendering::Scope offline;
    Render render(inputFiles.size(), outputFiles.size());
    bool started = false;
    bool rendersNothing = false;
    uint32_t rate = 0;
    uint32_t renderedBlocks = 0;
    try {
        for (const AudioFile& file : inputFiles) {
            std::string reason;
            if (!render.addPlayer(file, reason))
                return Error{"Could not load input file: " + file.filePath +
                             (reason.empty() || reason == "Path not readable" ? whyUnreadable(file.filePath)
                                                                              : ": " + reason)};
        }
        rate = sampleRate_ != 0 ? sampleRate_ : render.players.front()->getSourceSampleRate();
        if (rate == 0)
            return Error{"Could not determine the render sample rate"};
        const double frames = std::floor(rate / 1000.0 * bufferDurationMs_);
        if (frames < 1.0 || frames > double(MAX_BLOCK_FRAMES))
            return Error{"bufferDurationMs must give between 1 and " + std::to_string(MAX_BLOCK_FRAMES) +
                         " frames per block at " + std::to_string(rate) + " Hz"};
        const auto blockFrames = static_cast<uint32_t>(frames);
        for (size_t i = 0; i < render.players.size(); ++i) {
            const uint32_t sourceRate = render.players[i]->getSourceSampleRate();
            if (!AudioPlayer::canConvertRate(sourceRate, rate))
                return Error{"Input file " + inputFiles[i].filePath + " is at " + std::to_string(sourceRate) +
                             " Hz, more than " + std::to_string(AudioPlayer::kMaxRateRatio) +
                             " times away from the render rate of " + std::to_string(rate) + " Hz"};
        }
        const uint32_t maxBlocks = blockLimit(maxNumberOfSecondsToRender_, bufferDurationMs_);
        // Inputs without a length of their own are rendered only as far as the render limit.
        const double renderLimit = ResourceLimits::get().maxRenderSeconds;
        const uint32_t limitBlocks = renderLimit > 0 ? blockLimit(renderLimit, bufferDurationMs_) : 0;

        // Blocks the render will write at most, as far as they are known for certain now: a block
        // more than the first input fills, since the block that finds it played out is written
        // whole. A length that may be an estimate bounds nothing: a WAV output chosen as plain WAV
        // from it could outgrow its 32-bit sizes.
        double knownBlocks = std::numeric_limits<double>::infinity();
        for (const uint32_t limit : {maxBlocks, limitBlocks})
            if (limit != 0)
                knownBlocks = std::min(knownBlocks, double(limit));
        if (!render.players.empty() && render.lengthsKnown.front())
            if (const double duration = render.players.front()->getDuration(); std::isfinite(duration) && duration > 0)
                knownBlocks = std::min(knownBlocks, std::ceil(duration * rate / blockFrames) + 1.0);
        const uint32_t lengthBlocks = maxBlocks != 0 && limitBlocks != 0 ? std::min(maxBlocks, limitBlocks)
                                                                           : std::max(maxBlocks, limitBlocks);
        if (const std::optional<Error> full =
                reserveOutputSpace(render.players, outputFiles, outputPaths, rate, blockFrames, lengthBlocks, outputSpace))
            return *full;

        if (const Result<void> graphStarted = graph.start(rate, blockFrames); graphStarted.isError())
            return graphStarted;
        started = true;
        renderSampleRate_.store(rate);
        renderBlockFrames_.store(blockFrames);
        // The first input ends the render (a block that finds it played out is not rendered); an
        // MP3 or Ogg input's length is only estimated, so it gives no share.
        double lengthBlocksKnown = maxBlocks != 0 ? double(maxBlocks) : 0.0;
        if (!render.players.empty() && render.lengthsKnown.front())
            if (const double duration = render.players.front()->getDuration(); std::isfinite(duration) && duration > 0) {
                const double inputBlocks = std::ceil(duration * rate / blockFrames);
                lengthBlocksKnown = lengthBlocksKnown != 0.0 ? std::min(lengthBlocksKnown, inputBlocks) : inputBlocks;
            }
        renderLengthBlocks_.store(static_cast<uint32_t>(
            std::min(lengthBlocksKnown, double(std::numeric_limits<uint32_t>::max()))));
        render.prepareInputs(rate, blockFrames);

        const bool hasInputs = !render.players.empty();
        // A first input without frames has played out before the first block.
        rendersNothing = hasInputs && render.players.front()->getDuration() <= 0.0;
        if (!rendersNothing) {
            for (size_t i = 0; i < outputFiles.size(); ++i)
                if (std::optional<Error> unwritable =
                        render.addOutput(outputFiles[i], outputPaths[i], rate, blockFrames, knownBlocks)) {
                    started = false;
                    graph.stop();
                    return *unwritable;
                }
        }
        // Why the render ended before its inputs or its length did; the graph stops either way.
        std::optional<Error> brokenOff;
        for (uint32_t block = 0; !rendersNothing; ++block) {
            if (hasInputs ? (block > maxBlocks - 1 || !render.players.front()->isPlaying()) : block >= maxBlocks)
                break;
            if (stopped(stopRequested_))
                brokenOff = Error{"Render stopped after " + std::to_string(block) + " blocks"};
            else if (limitBlocks != 0 && block >= limitBlocks)
                brokenOff = renderLimitRefusal(0.0, renderLimit);
            else if (!render.processBlock(graph)) {
                // The graph tells why, in the refusing node's own words where it has them.
                const std::string cause = graph.takeBlockFailure();
                brokenOff = Error{"Audio graph could not process block " + std::to_string(block) +
                                  (cause.empty() ? std::string() : ": " + cause)};
            }
            // Audio that did not reach a recording cannot be put back: rendering on would only
            // lengthen a render whose output is not written.
            else
                brokenOff = render.lostAudio();
            if (brokenOff)
                break;
            ++renderedBlocks;
            if (progressUpdateFunction_ != nullptr)
                progressUpdateFunction_(block, userPointer_);
            // The index is 32 bits: a render without limit ends there rather than wrap.
            if (block == std::numeric_limits<uint32_t>::max())
                break;
        }
        started = false;
        graph.stop();
        if (brokenOff)
            return *brokenOff;
    } catch (const std::exception& e) {
        if (started)
            graph.stop();
        return Error{std::string("Render failed: ") + e.what()};
    }
    // Nothing is written from an input that broke off: loaded whole, it would not have played.
    if (const std::string damaged = render.damagedInput(); !damaged.empty())
        return Error{"Could not decode input file: " + damaged};
    if (rendersNothing)
        return render.finishEmpty(outputFiles, outputPaths, rate, stopRequested_);
    return render.finish(stopRequested_, renderedBlocks);
}

std::optional<Error> OfflineGraphRenderer::reserveOutputSpace(
    const std::vector<std::unique_ptr<AudioPlayerNode>>& players, const std::vector<AudioFile>& outputFiles,
    const std::vector<std::string>& outputPaths, uint32_t rate, uint32_t blockFrames, uint32_t lengthBlocks,
    AssetSpaceReservation& outputSpace) const {
    if (outputFiles.empty())
        return std::nullopt;
    // The render's length in blocks as its inputs give it (the longest one: a render never
    // outlasts that, and one block more, since the block that finds it played out is written
    // whole), cut by the render's limits; the limits alone where there is no input.
    double blocks = std::numeric_limits<double>::infinity();
    if (!players.empty()) {
        double longest = 0.0;
        for (const std::unique_ptr<AudioPlayerNode>& player : players)
            if (const double duration = player->getDuration(); std::isfinite(duration) && duration > longest)
                longest = duration;
        if (longest > 0.0)
            blocks = std::ceil(longest * rate / blockFrames) + 1.0;
    }
    if (lengthBlocks != 0)
        blocks = std::min(blocks, double(lengthBlocks));
    // Nothing says how long it will be: admitted only while the directories are within their
    // limit, and counted by what it writes.
    if (!std::isfinite(blocks))
        return ZentrovaRuntime::reserveAssetSpaceOfUnknownSize(outputPaths, outputSpace);
    // A WAV file of 16-bit samples at each output's own rate and channel count (a few frames more
    // for its resampler), as a saved recording is counted; MP3 and Ogg take less. Never nothing,
    // since every output is a file.
    constexpr double kResamplerFrames = 16.0;
    uint64_t bytes = 0;
    for (const AudioFile& file : outputFiles) {
        const uint32_t fileRate = file.sampleRate != 0 ? file.sampleRate : rate;
        const double frames = std::ceil(blocks * blockFrames * (double(fileRate) / rate)) +
                              (fileRate != rate ? kResamplerFrames : 0.0);
        bytes += WavFileWriter::fileBytes(static_cast<uint64_t>(frames), file.numberOfChannels,
                                          WavFileWriter::Samples::Int16);
    }
    return ZentrovaSDK::reserveOutputSpace(bytes, outputPaths, outputSpace);
}

double OfflineGraphRenderer::getMaxNumberOfSecondsToRender() const {
    return maxNumberOfSecondsToRender_;
}

void OfflineGraphRenderer::setMaxNumberOfSecondsToRender(double seconds) {
    maxNumberOfSecondsToRender_ = seconds;
}

uint32_t OfflineGraphRenderer::getSampleRate() const {
    return sampleRate_;
}

void OfflineGraphRenderer::setSampleRate(uint32_t sampleRate) {
    sampleRate_ = sampleRate;
}

uint32_t OfflineGraphRenderer::getBufferDurationMs() const {
    return bufferDurationMs_;
}

void OfflineGraphRenderer::setBufferDurationMs(uint32_t milliseconds) {
    bufferDurationMs_ = milliseconds;
}

void OfflineGraphRenderer::setProgressUpdateFunction(ProgressUpdateFunction function) {
    progressUpdateFunction_ = function;
}

void* OfflineGraphRenderer::getUserPointer() const {
    return userPointer_;
}

void OfflineGraphRenderer::setUserPointer(void* userPointer) {
    userPointer_ = userPointer;
}

const std::vector<OfflineGraphRenderer::AudioFile>& OfflineGraphRenderer::getInputFiles() const {
    return inputFiles_;
}

const std::vector<OfflineGraphRenderer::AudioFile>& OfflineGraphRenderer::getOutputFiles() const {
    return outputFiles_;
}

bool OfflineGraphRenderer::isRendering() const {
    return rendersUnderWay_.load() != 0;
}

OfflineGraphRenderer::RenderFormat OfflineGraphRenderer::getRenderFormat() const {
    return RenderFormat{renderSampleRate_.load(), renderBlockFrames_.load(), renderLengthBlocks_.load()};
}

void OfflineGraphRenderer::requestStop() {
    stopRequested_.store(true);
}

void OfflineGraphRenderer::requestStopOfEveryRender() {
    everyRenderStopped.store(true);
}

} // namespace zentrova
