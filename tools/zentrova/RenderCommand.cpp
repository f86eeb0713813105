#include "zentrova/RenderCommand.h"

#include "zentrova/CommandOptions.h"
#include "zentrova/GraphFile.h"
#include "zentrova/HostCommands.h"
#include "zentrova/LazyLibrary.h"
#include "zentrova/OutputChecks.h"
#include "zentrova/RenderProgress.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/Codec.h>
#include <zentrova/media/Mp3FileDecoder.h>
#include <zentrova/media/OggFileDecoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace zentrova::host {

namespace {

using Clock = std::chrono::steady_clock;

// The extension of the file name (not of a directory above it); "" without one.
std::string codecExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The codec name the file's extension gives; throws std::invalid_argument for one that names none.
std::string codecNameOf(const std::string& path) {
    return fileExtensionFromCodec(codecFromFileExtension(codecExtensionOf(path)));
}

// Whether the file's extension names a codec we read (inputs) or write (outputs); `error` says
// which file and why not.
bool checkCodecOf(const std::string& path, std::string& error) {
    if (codecExtensionOf(path).empty()) {
        error = "'" + path + "' has no extension to choose a codec by (use .wav, .mp3 or .ogg)";
        return false;
    }
    try {
        (void)codecNameOf(path);
        return true;
    } catch (const std::invalid_argument& e) {
        error = std::string(e.what()) + " (the extension of '" + path + "'; use .wav, .mp3 or .ogg)";
        return false;
    }
}

// What each numeric option takes, as its usage error says it. A block holds between 1 and
// MAX_BLOCK_FRAMES frames at the render's rate, so its length alone is bounded by the lowest and the
// highest rate; with the rate known it is checked against that rate (checkBlockAtRate).
constexpr unsigned kMaxBlockMs = OfflineGraphRenderer::MAX_BLOCK_FRAMES * 1000u / OfflineGraphRenderer::MIN_FILE_SAMPLE_RATE;

bool withinRange(const std::string& option, unsigned number) {
    if (option == "--sample-rate")
        return number == 0 || (number >= OfflineGraphRenderer::MIN_FILE_SAMPLE_RATE &&
                               number <= OfflineGraphRenderer::MAX_FILE_SAMPLE_RATE);
    if (option == "--block-ms")
        return number >= 1 && number <= kMaxBlockMs;
    return number >= 1 && number <= OfflineGraphRenderer::MAX_FILE_CHANNELS;
}

std::string invalidOption(const std::string& option, const std::string& value) {
    std::string takes;
    if (option == "--sample-rate")
        takes = "0 (the first input file's rate) or a whole number of Hz from " +
                std::to_string(OfflineGraphRenderer::MIN_FILE_SAMPLE_RATE) + " to " +
                std::to_string(OfflineGraphRenderer::MAX_FILE_SAMPLE_RATE);
    else if (option == "--block-ms")
        takes = "a whole number of milliseconds from 1 to " + std::to_string(kMaxBlockMs) +
                ", giving 1 to " + std::to_string(OfflineGraphRenderer::MAX_BLOCK_FRAMES) + " frames per block";
    else if (option == "--channels")
        takes = "a whole number from 1 to " + std::to_string(OfflineGraphRenderer::MAX_FILE_CHANNELS);
    else
        return CommandOptions::invalidSeconds(value, false);
    return CommandOptions::invalidValue(option, value, takes);
}

// Frames per block as the engine counts them.
double blockFrames(unsigned blockMs, unsigned rate) {
    return std::floor(rate / 1000.0 * blockMs);
}

// Whether a --block-ms of `blockMs` gives a block the engine can render at `rate` (from the option
// or the file `rateFrom` names); false with the usage error naming --block-ms and the range at that rate.
bool checkBlockAtRate(unsigned blockMs, unsigned rate, const std::string& rateFrom, std::string& error) {
    const double most = OfflineGraphRenderer::MAX_BLOCK_FRAMES;
    if (rate == 0 || (blockFrames(blockMs, rate) >= 1.0 && blockFrames(blockMs, rate) <= most))
        return true;
    unsigned lowest = 1;
    while (blockFrames(lowest, rate) < 1.0)
        ++lowest;
    unsigned highest = lowest;
    while (highest < kMaxBlockMs && blockFrames(highest + 1, rate) <= most)
        ++highest;
    error = "invalid value '" + std::to_string(blockMs) + "' for '--block-ms': at " + std::to_string(rate) + " Hz (" +
            rateFrom + ") it takes a whole number of milliseconds from " + std::to_string(lowest) + " to " +
            std::to_string(highest);
    return false;
}

std::string fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// What the progress function needs; it runs on the rendering thread, which is this one.
struct ProgressState {
    OfflineGraphRenderer* engine = nullptr;
    RenderProgress* shown = nullptr; // null with --quiet
    uint64_t blocks = 0;

    double renderedSeconds() const { return secondsOf(blocks); }

    // The render's length where it is known at its start, 0 where not.
    double lengthSeconds() const { return secondsOf(engine->getRenderFormat().lengthBlocks); }

    double secondsOf(uint64_t blockCount) const {
        const OfflineGraphRenderer::RenderFormat format = engine->getRenderFormat();
        if (format.sampleRate == 0)
            return 0.0;
        return double(blockCount) * format.blockFrames / format.sampleRate;
    }

    static void update(uint32_t blockIndex, void* user) {
        auto& self = *static_cast<ProgressState*>(user);
        self.blocks = uint64_t(blockIndex) + 1;
        if (StopSignals::received() != 0)
            self.engine->requestStop();
        if (self.shown != nullptr)
            self.shown->update(self.renderedSeconds(), self.lengthSeconds(), Clock::now());
    }
};

// ---- What the options and the graph file must agree on ----------------------------------------

// The graph's own configuration in an engine configuration: bare, or nested in a creation map.
ZVAnyMap* graphSettings(ZVAnyMap& config, ZVAnyMap& holder) {
    const ZVAny* graph = config.find("graph");
    if (graph == nullptr || graph->asMap() == nullptr)
        return nullptr;
    holder = *graph->asMap();
    for (const char* key : {"configuration", "config"})
        if (const ZVAny* nested = holder.find(key); nested != nullptr && nested->asMap() != nullptr)
            return nullptr; // a creation map: its keys are the file's to set
    return &holder;
}

// A graph carries at most its "maxNumberOfChannels" (2 unless set) on every bus: --channels N
// above that widens it, unless the file sets its own.
void widenGraphForChannels(const RenderOptions& options, ZVAnyMap& config) {
    ZVAnyMap holder;
    ZVAnyMap* graph = graphSettings(config, holder);
    if (graph == nullptr || graph->hasKey("maxNumberOfChannels") || options.channels <= 2)
        return;
    graph->set("maxNumberOfChannels", ZVAny(options.channels));
    config.set("graph", ZVAny(*graph));
}

size_t filesOf(const ZVAnyMap& config, const char* key) {
    const ZVAny* list = config.find(key);
    return list != nullptr && list->asVector() != nullptr ? list->asVector()->size() : 0;
}

// The sample rate of the first input file, when it can be read (else the engine says why not).
std::optional<unsigned> firstInputRate(const ZVAnyMap& config) {
    const ZVAny* inputs = config.find("inputFiles");
    if (inputs == nullptr || inputs->asVector() == nullptr || inputs->asVector()->size() == 0)
        return std::nullopt;
    const ZVAnyMap* first = (*inputs->asVector())[0].asMap();
    if (first == nullptr)
        return std::nullopt;
    const std::string path = first->get<std::string>("filePath", "");
    if (path.empty() || path.front() == '@')
        return std::nullopt;
    try {
        const Codec codec = codecFromFileExtension(codecExtensionOf(path));
        if (codec == Codec::WAV)
            return WavDecoder(path).getSampleRate();
        if (codec == Codec::MP3)
            return Mp3FileDecoder(path).getSampleRate();
        if (codec == Codec::OGG)
            return OggFileDecoder(path).getSampleRate();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What the render needs that only the options and the graph together show, as usage errors naming
// the option: files for the graph's buses, one each; a rate and a length without input files; a
// block the input's rate can take.
bool checkFilesAgainstGraph(const RenderOptions& options, const ZVAnyMap& config, std::string& error) {
    const size_t inputs = filesOf(config, "inputFiles");
    const size_t outputs = filesOf(config, "outputFiles");
    const ZVAnyMap& graph = *config.find("graph")->asMap();
    const double inputBuses = GraphFile::busCount(graph, "input");
    const double outputBuses = GraphFile::busCount(graph, "output");
    if (inputs != 0 && double(inputs) != inputBuses) {
        error = GraphFile::busesNotGiven(options.graphFile, "input", inputBuses, inputs, "render");
        return false;
    }
    if (inputs == 0 && inputBuses > 0 && GraphFile::usesBuses(graph, "input")) {
        error = "'" + options.graphFile + "' reads its input (a connection from inputNode) and no -i IN was given: "
                "render takes one -i IN per input bus";
        return false;
    }
    if (outputs == 0 && outputBuses > 0 && GraphFile::usesBuses(graph, "output")) {
        error = "'" + options.graphFile + "' has " + std::to_string(static_cast<size_t>(outputBuses)) + " output bus" +
                (outputBuses == 1 ? "" : "es") + " and no -o OUT was given: render takes one -o OUT per output bus";
        return false;
    }
    if (outputs != 0 && double(outputs) != outputBuses) {
        error = GraphFile::busesNotGiven(options.graphFile, "output", outputBuses, outputs, "render");
        return false;
    }
    if (inputs == 0) {
        const ZVAny* rate = config.find("sampleRate");
        const std::optional<double> hz = rate != nullptr ? rate->asNumber() : std::nullopt;
        if (!hz || *hz <= 0) {
            error = "a render without input files needs --sample-rate HZ (the rate to render at; -i IN gives "
                    "the input's)";
            return false;
        }
        const ZVAny* seconds = config.find("maxNumberOfSecondsToRender");
        const std::optional<double> length = seconds != nullptr ? seconds->asNumber() : std::nullopt;
        if (!length || *length <= 0) {
            error = "a render without input files needs --seconds S (how much to render; with -i IN it ends "
                    "with the input)";
            return false;
        }
    }
    const ZVAny* setRate = config.find("sampleRate");
    const bool rateSet = setRate != nullptr && setRate->asNumber() && *setRate->asNumber() > 0;
    if (options.blockMs && !rateSet)
        if (const std::optional<unsigned> rate = firstInputRate(config))
            return checkBlockAtRate(*options.blockMs, *rate, "the rate of the first input file", error);
    return true;
}

// GRAPH.json as the engine's configuration, extended by the options; false with `error` (a usage
// error) when the file cannot be read or parsed or an extension names no codec.
bool buildConfiguration(const RenderOptions& options, ZVAnyMap& config, std::string& error) {
    ZVAnyMap document;
    if (!GraphFile::read(options.graphFile, document, error))
        return false;
    config = document.hasKey("graph") ? document : ZVAnyMap{{"graph", ZVAny(document)}};
    if (const ZVAny* graph = config.find("graph"); graph != nullptr && graph->asMap() == nullptr) {
        error = "the \"graph\" of '" + options.graphFile + "' must be a JSON object with \"nodes\" and \"connections\"";
        return false;
    }
    widenGraphForChannels(options, config);

    auto extend = [&](const char* key, const std::vector<std::string>& paths) {
        ZVAnyVector list;
        if (config.hasKey(key))
            list = ZVAny::convert<ZVAnyVector>(config.at(key));
        for (const std::string& path : paths)
            list.push_back(ZVAny(ZVAnyMap{{"filePath", ZVAny(path)},
                                          {"codec", ZVAny(codecNameOf(path))},
                                          {"numberOfChannels", ZVAny(options.channels)}}));
        if (!paths.empty())
            config.set(key, ZVAny(list));
    };
    try {
        extend("inputFiles", options.inputs);
        extend("outputFiles", options.outputs);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (options.sampleRate)
        config.set("sampleRate", ZVAny(*options.sampleRate));
    if (options.blockMs)
        config.set("bufferDurationMs", ZVAny(*options.blockMs));
    if (options.seconds)
        config.set("maxNumberOfSecondsToRender", ZVAny(*options.seconds));
    return true;
}

// The options against what the graph file sets: a --block-ms given without --sample-rate against
// the rate the file gives (when it gives one), and a --seconds of 0 (until the inputs end) against
// the input files.
bool checkOptionsAgainstFile(const RenderOptions& options, const ZVAnyMap& config, std::string& error) {
    const ZVAny* inputs = config.find("inputFiles");
    if (options.seconds && *options.seconds == 0.0 &&
        (inputs == nullptr || inputs->asVector() == nullptr || inputs->asVector()->size() == 0)) {
        error = CommandOptions::invalidSeconds("0", true);
        return false;
    }
    if (!options.blockMs || options.sampleRate)
        return true;
    const ZVAny* rate = config.find("sampleRate");
    const std::optional<double> number = rate != nullptr ? rate->asNumber() : std::nullopt;
    if (!number || !(*number >= OfflineGraphRenderer::MIN_FILE_SAMPLE_RATE) ||
        *number > OfflineGraphRenderer::MAX_FILE_SAMPLE_RATE || *number != std::floor(*number))
        return true;
    return checkBlockAtRate(*options.blockMs, static_cast<unsigned>(*number), "the \"sampleRate\" of '" +
                                                                               options.graphFile + "'",
                            error);
}

// What can be known about the output files before anything is rendered: a codec that can be
// written, nothing but a file at the name, and a directory that exists and takes files. Asset
// paths ("@output/...") are the engine's to resolve. False with `error` naming the file.
bool checkOutputs(const ZVAnyMap& config, std::string& error) {
    if (!config.hasKey("outputFiles"))
        return true;
    try {
        for (const ZVAny& entry : ZVAny::convert<ZVAnyVector>(config.at("outputFiles"))) {
            const ZVAnyMap file = ZVAny::convert<ZVAnyMap>(entry);
            const std::string filePath = file.get<std::string>("filePath", "");
            if (file.hasKey("codec") && codecFromString(file.get<std::string>("codec")) == Codec::APPLE) {
                error = "cannot write '" + filePath + "': the codec \"apple\" only reads files";
                return false;
            }
            if (filePath.empty() || filePath.front() == '@')
                continue;
            if (!checkOutputCanBeMade(filePath, error))
                return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// The output files on the file system (not "@asset" paths, which the engine resolves) as the
// system will take them when each is put in place: each one that can replace what holds its name
// and is none of the inputs, and no two that are one file. False with `error` naming the file.
bool checkOutputsAgainstTheSystem(const ZVAnyMap& config, std::string& error) {
    if (!config.hasKey("outputFiles"))
        return true;
    std::vector<std::string> paths;
    try {
        std::vector<std::string> inputs;
        if (const ZVAny* list = config.find("inputFiles"); list != nullptr && list->asVector() != nullptr)
            for (const ZVAny& entry : *list->asVector())
                if (const ZVAnyMap* file = entry.asMap(); file != nullptr)
                    if (std::string input = file->get<std::string>("filePath", ""); !input.empty() && input.front() != '@')
                        inputs.push_back(std::move(input));
        for (const ZVAny& entry : ZVAny::convert<ZVAnyVector>(config.at("outputFiles"))) {
            const std::string filePath = ZVAny::convert<ZVAnyMap>(entry).get<std::string>("filePath", "");
            if (filePath.empty() || filePath.front() == '@')
                continue;
            if (!checkOutputCanBeReplaced(filePath, error) || !checkOutputIsNoInput(filePath, inputs, error))
                return false;
            paths.push_back(filePath);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return checkOutputsAreDistinct(paths, error);
}

// The input files (not "@asset" paths, which the engine resolves) as the graph will get them.
bool checkInputs(const ZVAnyMap& config, std::string& error) {
    const ZVAny* list = config.find("inputFiles");
    if (list == nullptr || list->asVector() == nullptr)
        return true;
    for (const ZVAny& entry : *list->asVector()) {
        const ZVAnyMap* file = entry.asMap();
        const std::string path = file != nullptr ? file->get<std::string>("filePath", "") : "";
        if (path.empty() || path.front() == '@')
            continue;
        Codec codec = Codec::WAV;
        try {
            codec = file->hasKey("codec") ? codecFromString(file->get<std::string>("codec", ""))
                                          : codecFromFileExtension(codecExtensionOf(path));
        } catch (const std::exception&) {
            continue; // the engine names a codec it does not know
        }
        // A render decodes its inputs whole, seeking in them: a FIFO or a device is refused by
        // name before anything waits on it. A directory is said as a file that does not load.
        mode_t type = 0;
        if (const std::string what = describeNonRegularFile(path, &type); !what.empty() && type != S_IFDIR) {
            error = "cannot read '" + path + "': it is " + what + "; render reads its inputs from files";
            return false;
        }
        if (path.rfind("file://", 0) != 0 && !GraphFile::checkInput(path, codec, error))
            return false;
    }
    return true;
}

// What each output bus feeds, for the warnings about a graph that does nothing: "'out.wav'".
std::vector<std::string> outputNames(const ZVAnyMap& config) {
    std::vector<std::string> names;
    if (const ZVAny* list = config.find("outputFiles"); list != nullptr && list->asVector() != nullptr)
        for (const ZVAny& entry : *list->asVector())
            names.push_back("'" + (entry.asMap() != nullptr ? entry.asMap()->get<std::string>("filePath", "") : "") + "'");
    return names;
}

// WAV inputs cut short, each in one warning line.
void warnOfShortInputs(const ZVAnyMap& config, std::ostream& err) {
    const ZVAny* list = config.find("inputFiles");
    if (list == nullptr || list->asVector() == nullptr)
        return;
    for (const ZVAny& entry : *list->asVector())
        if (const ZVAnyMap* file = entry.asMap(); file != nullptr)
            if (const std::string path = file->get<std::string>("filePath", ""); !path.empty() && path.front() != '@')
                warnOfShortWav(path, err);
}

// MP3 and Ogg outputs hold the first channel of what is rendered into them: a second channel (the
// right of a stereo render) would be lost without a word, one line each says so.
void warnOfDroppedChannels(const ZVAnyMap& config, std::ostream& err) {
    const ZVAny* list = config.find("outputFiles");
    if (list == nullptr || list->asVector() == nullptr)
        return;
    for (const ZVAny& entry : *list->asVector()) {
        const ZVAnyMap* file = entry.asMap();
        if (file == nullptr)
            continue;
        const std::string path = file->get<std::string>("filePath", "");
        const ZVAny* count = file->find("numberOfChannels");
        // No count reads as one channel: nothing is dropped.
        const double channels = count != nullptr ? count->asNumber().value_or(1.0) : 1.0;
        std::optional<Codec> codec;
        try {
            codec = file->hasKey("codec") ? codecFromString(file->get<std::string>("codec", ""))
                                          : codecFromFileExtension(codecExtensionOf(path));
        } catch (const std::exception&) {
        }
        if (channels <= 1 || (codec != Codec::MP3 && codec != Codec::OGG))
            continue;
        err << "zentrova: warning: '" << path << "' keeps the first of the " << channels
            << " channels rendered into it (MP3 and Ogg outputs hold the first channel; --channels 1 renders one)\n";
    }
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths)
        text += (text.empty() ? "" : ", ") + path;
    return text;
}

} // namespace

namespace {

constexpr unsigned kMaxInputChannels = 2;

} // namespace

bool parseRenderArguments(const std::vector<std::string>& arguments, RenderOptions& options, std::string& error) {
    CommandOptions read("render", arguments,
                        {{"--input", true, "-i"}, {"--output", true, "-o"}, {"--sample-rate"}, {"--block-ms"},
                         {"--channels"}, {"--seconds"}, {"--quiet", false}});
    for (std::string option, value; read.next(option, value);) {
        if (option.empty()) {
            if (!options.graphFile.empty()) {
                error = "render takes one graph file, got '" + value + "' too";
                return false;
            }
            options.graphFile = value;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--input" || option == "--output") {
            if (!checkCodecOf(value, error))
                return false;
            (option == "--input" ? options.inputs : options.outputs).push_back(value);
        } else if (option == "--seconds") {
            const std::optional<double> seconds = CommandOptions::decimalNumber(value);
            if (!seconds) {
                error = invalidOption(option, value);
                return false;
            }
            options.seconds = *seconds;
        } else {
            const std::optional<uint64_t> number = CommandOptions::wholeNumber(value, UINT32_MAX);
            if (!number || !withinRange(option, static_cast<unsigned>(*number))) {
                error = invalidOption(option, value);
                return false;
            }
            const auto whole = static_cast<unsigned>(*number);
            if (option == "--sample-rate")
                options.sampleRate = whole;
            else if (option == "--block-ms")
                options.blockMs = whole;
            else
                options.channels = whole;
        }
    }
    if (!read.error().empty()) {
        error = read.error();
        return false;
    }
    if (options.graphFile.empty()) {
        error = "render needs a graph file";
        return false;
    }
    // An input file is played by a player, which plays at most two channels: read as more, it
    // would never play out.
    if (!options.inputs.empty() && options.channels > kMaxInputChannels) {
        error = "invalid value '" + std::to_string(options.channels) + "' for '--channels': with -i files it takes 1 or " +
                std::to_string(kMaxInputChannels) + " (an input is played with at most " +
                std::to_string(kMaxInputChannels) + " channels); without them 1 to " +
                std::to_string(OfflineGraphRenderer::MAX_FILE_CHANNELS);
        return false;
    }
    if (options.sampleRate && options.blockMs)
        return checkBlockAtRate(*options.blockMs, *options.sampleRate, "--sample-rate", error);
    return true;
}

namespace {

// The libraries the render's files need, loaded before anything is made, so that one the system
// lacks is one line naming it, with nothing left behind: libsndfile, which reads and writes WAV
// files, the MP3 and Ogg codecs for files of those codecs (all of them for a file whose codec is
// not known here), and rate conversion, which any graph may do.
bool loadLibrariesFor(const ZVAnyMap& config, std::string& error) {
    bool mp3 = false;
    bool ogg = false;
    for (const char* key : {"inputFiles", "outputFiles"}) {
        const ZVAny* files = config.find(key);
        if (files == nullptr || files->asVector() == nullptr)
            continue;
        for (const ZVAny& entry : *files->asVector()) {
            const ZVAnyMap* file = entry.asMap();
            std::optional<Codec> codec;
            try {
                if (file != nullptr && file->hasKey("codec"))
                    codec = codecFromString(file->get<std::string>("codec", ""));
                else if (file != nullptr)
                    codec = codecFromFileExtension(codecExtensionOf(file->get<std::string>("filePath", "")));
            } catch (const std::exception&) {
            }
            mp3 = mp3 || !codec || *codec == Codec::MP3;
            ogg = ogg || !codec || *codec == Codec::OGG;
        }
    }
    if (!LazyLibrary::sndfile().load(error) || !LazyLibrary::samplerate().load(error))
        return false;
    if (mp3 && (!LazyLibrary::mp3lame().load(error) || !LazyLibrary::mpg123().load(error)))
        return false;
    if (ogg)
        for (LazyLibrary* library : {&LazyLibrary::ogg(), &LazyLibrary::vorbis(), &LazyLibrary::vorbisenc(),
                                     &LazyLibrary::vorbisfile()})
            if (!library->load(error))
                return false;
    return true;
}

} // namespace

int runRender(const RenderOptions& options, std::ostream& err, bool errIsTerminal) {
    ZVAnyMap config;
    std::string error;
    const bool built = buildConfiguration(options, config, error);
    if (built && !loadLibrariesFor(config, error)) {
        err << "zentrova: " << error << "\n";
        return kExitUsage;
    }
    if (!built || !checkOptionsAgainstFile(options, config, error) || !checkInputs(config, error) ||
        !checkOutputs(config, error) || !checkOutputsAgainstTheSystem(config, error)) {
        err << "zentrova: " << error << "\n";
        return kExitUsage;
    }
    // From here on a failure is reported once, with what the library logged about it.
    StderrLogDestination* log = StderrLogDestination::installed();
    if (log != nullptr)
        log->holdErrors();
    const Result<std::string> started = Zentrova::initialize(ZVAnyMap());
    if (started.isError()) {
        reportFailure(err, "could not start the SDK: " + started.error().message);
        return kExitUsage;
    }
    // A graph file is written by a person: a mistake in it is refused by name before anything is
    // rendered, not rendered as something else.
    ZentrovaSDK::setStrictReading(true);
    std::vector<std::string> warnings;
    if (const std::optional<int> refused =
            GraphFile::check(ZVAnyMap{{"type", ZVAny("Zentrova.Offline")}, {"config", ZVAny(config)}},
                             options.graphFile, outputNames(config), err, warnings))
        return *refused;
    // What the options and the graph must agree on, once the graph is known to be one.
    if (!checkFilesAgainstGraph(options, config, error)) {
        if (log != nullptr)
            log->releaseErrors();
        err << "zentrova: " << error << "\n";
        return kExitUsage;
    }
    GraphFile::warn(err, options.graphFile, warnings);
    warnOfDroppedChannels(config, err);
    warnOfShortInputs(config, err);
    // The graph is set on its own so that a graph that cannot be built is reported as such, not
    // dropped with the rest of the configuration.
    const ZVAny graph = config.at("graph");
    config.erase("graph");
    const Result<std::string> created =
        Zentrova::createEngine(ZVAnyMap{{"type", ZVAny("Zentrova.Offline")}, {"config", ZVAny(config)}});
    if (created.isError()) {
        reportFailure(err, created.error().message);
        return kExitRequestFailed;
    }
    const std::string id = created.value();
    auto finish = [&](int status) {
        (void)Zentrova::destroyEngine(id);
        return status;
    };
    const Result<void> graphSet = Zentrova::setValue(id, "graph", graph);
    if (graphSet.isError())
        return finish(GraphFile::reportBuildFailure(err, options.graphFile, graphSet.error().message));
    const std::optional<ZentrovaObject*> object = ZentrovaObjectStore::getInstance().findObjectByID(id);
    auto* engine = object ? dynamic_cast<OfflineGraphRenderer*>(*object) : nullptr;
    if (engine == nullptr) {
        reportFailure(err, "the offline engine is not available");
        return finish(kExitRequestFailed);
    }
    const Clock::time_point start = Clock::now();
    RenderProgress shown(err, errIsTerminal, start);
    ProgressState progress;
    progress.engine = engine;
    progress.shown = options.quiet ? nullptr : &shown;
    engine->setProgressUpdateFunction(&ProgressState::update);
    engine->setUserPointer(&progress);

    // Between blocks the progress function passes a stop signal on; while the output files are
    // completed and pushed to the disk none runs, so the signal handler itself tells the render
    // (the only one this process runs), which then puts none of them in place; no thread waits for
    // the signal meanwhile.
    StopSignals::setStopAction(&OfflineGraphRenderer::requestStopOfEveryRender);
    const Result<ZVAny> rendered = Zentrova::callAction(id, "process", ZVAnyMap());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    shown.close();
    const int signal = StopSignals::received();
    // Stopped: the render put no output file in place. A failure that came past the point where
    // the files are put in place (a signal then no longer stops them) is told as what it is, with
    // the files replaced and those not.
    if (signal != 0 && rendered.isError() && rendered.error().message.rfind("Render stopped", 0) == 0) {
        // What the library logged of the file it then did not write follows from the stop.
        if (log != nullptr)
            (void)log->takeReport("");
        err << "zentrova: render stopped by " << StopSignals::name(signal) << " after " << fixed(progress.renderedSeconds())
            << " s of audio; no output file written\n";
        return finish(StopSignals::exitStatus(signal));
    }
    if (rendered.isError())
        return finish(GraphFile::reportRenderFailure(
            err, options.graphFile, rendered.error().message,
            options.channels > 1 ? "; with mono files, --channels 1 renders in one channel" : ""));
    if (log != nullptr)
        log->releaseErrors();
    if (!options.quiet) {
        std::vector<std::string> outputs;
        for (const OfflineGraphRenderer::AudioFile& file : engine->getOutputFiles())
            outputs.push_back(file.filePath);
        const double seconds = progress.renderedSeconds();
        // "rendered 6.05 s in 0.11 s (56× real time)": the progress line's words, with the time.
        const std::string described = RenderProgress::describe(seconds, elapsed);
        err << "rendered " << fixed(seconds) << " s in " << fixed(elapsed) << " s ("
            << described.substr(described.find(", ") + 2) << ")" << (outputs.empty() ? "" : ": " + joined(outputs))
            << "\n";
    }
    return finish(kExitSuccess);
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace zentrova::host
