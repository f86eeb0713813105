/*
 * Wraps an AudioPlayer as a graph node: control calls pick what it plays and how, and the audio
 * thread pulls its samples into the output bus. The constructor turns a configuration map into
 * player calls, and later the registered actions, setValue and getValue reach the same player by
 * name. File paths from each of these routes go through checkedPath before the player opens them.
 * Loading may also settle numberOfChannels_, the count that setBusFormat can change and produce
 * reads once per block. The player writes interleaved samples, so produce either hands it the bus
 * memory directly or goes through scratch_ and splits the channels.
 */
#include <zentrova/media/AudioPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zentrova {

namespace {

// withoutFilePrefix cuts exactly the seven characters of this prefix, so the two must change
// together.
constexpr const char* kFilePrefix = "file://";

// The key is stored again as the entry's name field, so it has to equal the map key the entry is
// filed under; the callers pass the same literal twice.
ZVAnyMap configurationEntry(const char* key, const char* type, const char* description) {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_TYPE, ZVAny(type)},
        {CONFIGURATION_FIELD_NAME, ZVAny(key)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
}

ZVAnyMap propertyEntry(const char* type, bool readOnly, const char* description) {
    return ZVAnyMap{
        {PROPERTY_FIELD_TYPE, ZVAny(type)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(readOnly)},
    };
}

// The outer map is keyed by parameter name and its value is the description of that parameter,
// hence the two levels. The name must stay the one handleLoad reads.
ZVAnyMap pathParameter(const char* description) {
    return ZVAnyMap{{"audioFilePath", ZVAny(ZVAnyMap{
                                          {ACTION_PARAMETER_FIELD_NAME, ZVAny("audioFilePath")},
                                          {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny(description)},
                                          {ACTION_PARAMETER_FIELD_TYPE, ZVAny(ACTION_PARAMETER_TYPE_STRING)},
                                          {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(false)},
                                      })}};
}

// For actions whose result is a plain boolean; leaving out the second argument describes an action
// without parameters.
ZVAnyMap booleanAction(const char* description, const ZVAnyMap& parameters = ZVAnyMap{}) {
    return ZVAnyMap{
        {ACTION_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_FIELD_PARAMETERS, ZVAny(parameters)},
        {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_BOOLEAN)},
        {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny("`true` on success.")},
    };
}

std::string withoutFilePrefix(const std::string& path) {
    return path.rfind(kFilePrefix, 0) == 0 ? path.substr(7) : path;
}

// Why a file named in the configuration could not be loaded, as far as the system says.
std::string whyNotLoaded(const std::string& filePath) {
    std::string path = withoutFilePrefix(filePath);
    // If the path cannot be resolved, the probe below goes on with the plain path, so there is
    // still a reason to report.
    if (const Result<std::string> resolved = ZentrovaRuntime::resolveFilePath(path); resolved.isSuccess())
        path = resolved.value();
    // Only a probe, nothing is read. O_NONBLOCK keeps the open from hanging on a named pipe that
    // has no writer, and O_NOCTTY keeps a terminal device from becoming the process's controlling
    // terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // errno has to be read here, before another call can overwrite it.
    if (fd < 0)
        return std::strerror(errno);
    struct stat status {};
    // Opening a directory read-only succeeds, so it takes fstat to tell one from a file whose
    // contents were the problem.
    const bool isDirectory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(fd);
    return isDirectory ? std::strerror(EISDIR) : "it holds no audio this player can decode, or passes a limit";
}

} // namespace

// Describes the node by name only; nothing here is tied to behaviour. The constructor looks up
// each configuration, property and action by these keys, and setValue and getValue compare against
// the property names, so a renamed or added key has to be followed there.
NodeTypeInfo AudioPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "AudioPlayer";
    info.displayName = "Audio Player";
    info.description = "AudioNode that plays the loaded audio file.";
    info.categories = {NODE_CATEGORY_GENERATION, NODE_CATEGORY_MUSIC};
    info.configuration = ZVAnyMap{
        {"audioFilePath", ZVAny(configurationEntry("audioFilePath", CONFIGURATION_TYPE_STRING,
                                                   "The path of the audio file to load."))},
        {"stream", ZVAny(configurationEntry("stream", CONFIGURATION_TYPE_BOOLEAN,
                                            "When true, audioFilePath is streamed from disk instead of being loaded "
                                            "into memory. Wav only. Defaults to false."))},
        {"isLoopingEnabled", ZVAny(configurationEntry("isLoopingEnabled", CONFIGURATION_TYPE_BOOLEAN,
                                                      "Indicates whether looping is enabled for the audio playback."))},
        {"startPosition",
         ZVAny(configurationEntry("startPosition", CONFIGURATION_TYPE_FLOAT,
                                  "The position in seconds where playback starts and where looping returns to."))},
        {"endPosition",
         ZVAny(configurationEntry("endPosition", CONFIGURATION_TYPE_FLOAT,
                                  "The position in seconds where playback ends and where looping wraps around."))},
        {"loopCrossfadeMs",
         ZVAny(configurationEntry("loopCrossfadeMs", CONFIGURATION_TYPE_FLOAT,
                                  "Length in milliseconds of the equal-power crossfade applied at the loop point. 0 "
                                  "disables it. Loaded audio only; streaming ignores it."))},
    };
    // The read-only entries, isPlaying and duration, are those setValue has no branch for. The
    // playback head is a property but not a configuration key, while the crossfade is a
    // configuration key but not a property.
    info.properties = ZVAnyMap{
        {"isPlaying",
         ZVAny(propertyEntry(PROPERTY_TYPE_BOOLEAN, true, "Indicates whether the audio is currently playing."))},
        {"isLoopingEnabled", ZVAny(propertyEntry(PROPERTY_TYPE_BOOLEAN, false,
                                                 "Indicates whether looping is enabled for the audio playback."))},
        {"startPosition",
         ZVAny(propertyEntry(PROPERTY_TYPE_FLOAT, false,
                             "The position in seconds where playback starts and where looping returns to."))},
        {"endPosition", ZVAny(propertyEntry(PROPERTY_TYPE_FLOAT, false,
                                            "The position in seconds where playback ends and where looping wraps around."))},
        {"position",
         ZVAny(propertyEntry(PROPERTY_TYPE_FLOAT, false, "The current position of the playback head in seconds."))},
        {"duration", ZVAny(propertyEntry(PROPERTY_TYPE_FLOAT, true,
                                         "The duration of the loaded audio in seconds. 0 when no audio has been loaded."))},
    };
    info.actions = ZVAnyMap{
        {"load", ZVAny(booleanAction("Loads an audio file", pathParameter("The path of the audio file to load")))},
        {"stream", ZVAny(ZVAnyMap{
                       {ACTION_FIELD_DESCRIPTION, ZVAny("Starts streaming an audio file. Unlike load, the entire file is "
                                                        "not read into memory. Wav only.")},
                       {ACTION_FIELD_PARAMETERS, ZVAny(pathParameter("The path of the audio file to stream"))},
                   })},
        {"play", ZVAny(booleanAction("Starts the audio playback."))},
        {"stop", ZVAny(booleanAction("Stops the audio playback."))},
        {"pause", ZVAny(booleanAction("Pauses the audio playback."))},
    };
    return info;
}

// The file is loaded before the positions are handled, because the default end position is the
// duration of what was loaded. Settings missing from the map are registered with a default but not
// pushed to the player. The scratch size is computed in 64 bits: two channels of kMaxFrames
// floats, in bytes.
AudioPlayerNode::AudioPlayerNode(const ZVAnyMap& config, Playback playback)
    : player_(playback),
      heldScratch_(uint64_t(2) * AudioPlayer::kMaxFrames * sizeof(float), "An audio player's block scratch"),
      scratch_(2, AudioPlayer::kMaxFrames, pagingFor(playback)) {
    // Built once for every node: building it would be most of what a node costs. Read only after.
    static const NodeTypeInfo info = getNodeTypeInfo();
    const bool streamed = config.hasKey("stream") && ZVAny::convert<bool>(config.at("stream"));
    registerConfiguration("stream", info.getConfiguration("stream"), ZVAny(streamed));

    std::string path;
    if (config.hasKey("audioFilePath"))
        path = ZVAny::convert<std::string>(config.at("audioFilePath"));
    // An empty path loads nothing, as an absent one: the node's own configuration (which always
    // carries the key) must build a node.
    if (!path.empty()) {
        // Both calls take the codec from the extension, so an unknown extension throws here in
        // either reading mode. Only a plain false reaches the branches below.
        if (streamed ? stream(path) : load(path))
            play();
        else if (ObjectCreationMap::isStrictReading())
            // Read from a file a person wrote: a player that cannot play what it names is a
            // mistake of that file, not a silence to render.
            throw std::runtime_error(std::string("Could not ") + (streamed ? "stream" : "load") + " audio file '" +
                                     path + "': " + whyNotLoaded(path));
        else
            Logger::warning(std::string("[AudioPlayerNode] Could not ") + (streamed ? "stream" : "load") +
                            " audio file: " + path);
    }
    // Registered as it was given, prefix included, and also when loading failed and only a warning
    // was logged.
    registerConfiguration("audioFilePath", info.getConfiguration("audioFilePath"), ZVAny(path));

    bool looping = false;
    if (config.hasKey("isLoopingEnabled")) {
        looping = ZVAny::convert<bool>(config.at("isLoopingEnabled"));
        player_.setLoopingEnabled(looping);
    }
    registerConfiguration("isLoopingEnabled", info.getConfiguration("isLoopingEnabled"), ZVAny(looping));

    double start = 0.0;
    if (config.hasKey("startPosition")) {
        start = ZVAny::convert<double>(config.at("startPosition"));
        player_.setStartPosition(start);
    }
    registerConfiguration("startPosition", info.getConfiguration("startPosition"), ZVAny(start));

    // Without a configured end, the registered value is the whole duration: a 12.5 second file
    // gives 12.5. The player is not told, since this merely reports where it would end anyway.
    double end = player_.getDuration();
    if (config.hasKey("endPosition")) {
        end = ZVAny::convert<double>(config.at("endPosition"));
        player_.setEndPosition(end);
    }
    registerConfiguration("endPosition", info.getConfiguration("endPosition"), ZVAny(end));

    double crossfade = 0.0;
    if (config.hasKey("loopCrossfadeMs")) {
        crossfade = ZVAny::convert<double>(config.at("loopCrossfadeMs"));
        player_.setLoopCrossfade(crossfade);
    }
    registerConfiguration("loopCrossfadeMs", info.getConfiguration("loopCrossfadeMs"), ZVAny(crossfade));

    // Answered by setValue and getValue below.
    for (const char* name : {"isLoopingEnabled", "isPlaying", "startPosition", "endPosition", "position", "duration"})
        registerProperty(name, info.getProperty(name));

    // The handlers capture this, which stays valid because the node can be neither copied nor
    // moved (it holds an atomic). Both loading actions share handleLoad and differ only in the
    // flag.
    registerAction("load", info.getAction("load"),
                   [this](const ZVAnyMap& parameters) { return handleLoad(parameters, false); });
    registerAction("stream", info.getAction("stream"),
                   [this](const ZVAnyMap& parameters) { return handleLoad(parameters, true); });
    // The transport actions have no failure path: true means the request was passed to the player,
    // not that something is audible.
    registerAction("play", info.getAction("play"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        play();
        return ZVAny(true);
    });
    registerAction("stop", info.getAction("stop"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        stop();
        return ZVAny(true);
    });
    registerAction("pause", info.getAction("pause"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        pause();
        return ZVAny(true);
    });
}

// Members go in reverse order of declaration, so scratch_ is freed while heldScratch_, which
// counts it, still exists.
AudioPlayerNode::~AudioPlayerNode() = default;

// Shared by the load and stream actions. Unlike the constructor it does not start playback after a
// successful load; that takes a play call.
Result<ZVAny> AudioPlayerNode::handleLoad(const ZVAnyMap& parameters, bool streamed) {
    const std::string path = ZVAny::convert<std::string>(parameters.at("audioFilePath"));
    bool loaded = false;
    // A named codec bypasses the extension lookup, so a file with an unusual or missing extension
    // can still be loaded without that lookup throwing.
    if (parameters.hasKey("codec")) {
        const Codec codec = codecFromString(ZVAny::convert<std::string>(parameters.at("codec")));
        loaded = streamed ? stream(path, codec) : load(path, codec);
    } else {
        loaded = streamed ? stream(path) : load(path);
    }
    if (!loaded) {
        // A file refused for a limit says which one.
        const std::string refusal = ResourceLimits::takeRefusal();
        return Error{std::string("Could not ") + (streamed ? "stream" : "load") + " audio file: " + path +
                     (refusal.empty() ? "" : ": " + refusal)};
    }
    // Updated only after success, so a failed load leaves the previous path and mode in the
    // configuration.
    setConfigurationValue("audioFilePath", ZVAny(path));
    setConfigurationValue("stream", ZVAny(streamed));
    return ZVAny(true);
}

// The value is converted before the player is called, so a conversion that throws changes nothing.
Result<void> AudioPlayerNode::setValue(const std::string& key, const ZVAny& value) {
    if (key == "isLoopingEnabled") {
        player_.setLoopingEnabled(ZVAny::convert<bool>(value));
        return {};
    }
    if (key == "position") {
        player_.setPosition(ZVAny::convert<double>(value));
        return {};
    }
    if (key == "startPosition") {
        player_.setStartPosition(ZVAny::convert<double>(value));
        // Reads the position back rather than storing the request, so the configuration shows what
        // the player actually holds if it adjusted the value.
        setConfigurationValue("startPosition", ZVAny(player_.getStartPosition()));
        return {};
    }
    if (key == "endPosition") {
        player_.setEndPosition(ZVAny::convert<double>(value));
        setConfigurationValue("endPosition", ZVAny(player_.getEndPosition()));
        return {};
    }
    // Keys without a branch above, isPlaying and duration among them, are left to the base class.
    return ZentrovaObject::setValue(key, value);
}

// These answers come from the player at the moment of the call, not from stored configuration.
// They can change without a control call: the audio thread ends playback by itself once a finished
// source has run dry.
Result<ZVAny> AudioPlayerNode::getValue(const std::string& key) {
    if (key == "isLoopingEnabled")
        return ZVAny(player_.isLoopingEnabled());
    if (key == "isPlaying")
        return ZVAny(player_.isPlaying());
    if (key == "position")
        return ZVAny(player_.getPosition());
    if (key == "duration")
        return ZVAny(player_.getDuration());
    if (key == "startPosition")
        return ZVAny(player_.getStartPosition());
    if (key == "endPosition")
        return ZVAny(player_.getEndPosition());
    return Node::getValue(key);
}

// Callers must open the path returned in checked, not the one they passed in: the check may have
// resolved it to a different one. On refusal checked is left untouched.
bool AudioPlayerNode::checkedPath(const std::string& path, std::string& checked) const {
    const Result<std::string> result = ZentrovaRuntime::checkFilePath(withoutFilePrefix(path));
    if (result.isError()) {
        Logger::error("[AudioPlayerNode] " + result.error().message);
        return false;
    }
    checked = result.value();
    return true;
}

// Zero stands for unset. After setNumberOfChannels(0), loading a mono file makes the count 1; with
// the default of 2 this does nothing. While the count stays 0, produce only clears the bus.
void AudioPlayerNode::takeSourceChannelsIfUnset() {
    if (numberOfChannels_.load() == 0)
        numberOfChannels_.store(player_.getSourceNumberOfChannels());
}

// The extension sits at the end of the path, so the prefix can stay on for the lookup; checkedPath
// removes it later.
bool AudioPlayerNode::load(const std::string& path) {
    Logger::debug("[AudioPlayerNode] load: " + path);
    return load(path, codecFromFileExtension(filesystem::FileSystem::getFileExtension(path)));
}

bool AudioPlayerNode::load(const std::string& path, Codec codec) {
    Logger::debug("[AudioPlayerNode] load: " + path);
    // An empty path is only reported here; whether the load goes on is decided by the path check
    // that follows.
    if (path.empty())
        Logger::warning("[AudioPlayerNode] The provided file path parameter is empty.");
    std::string checked;
    if (!checkedPath(path, checked))
        return false;
    const bool loaded = player_.load(checked, codec);
    takeSourceChannelsIfUnset();
    return loaded;
}

// Nothing is opened, so there is no path check, and with no extension to go by the caller has to
// name the codec.
bool AudioPlayerNode::load(const std::vector<uint8_t>& bytes, Codec codec) {
    const bool loaded = player_.load(bytes, codec);
    takeSourceChannelsIfUnset();
    return loaded;
}

bool AudioPlayerNode::load(AudioBuffer<float> buffer, bool copy) {
    const bool loaded = player_.load(buffer, copy);
    takeSourceChannelsIfUnset();
    return loaded;
}

// The codec is worked out before the other overload runs, so an unknown extension throws before
// the path is checked.
bool AudioPlayerNode::stream(const std::string& path) {
    return stream(withoutFilePrefix(path), codecFromFileExtension(filesystem::FileSystem::getFileExtension(path)));
}

bool AudioPlayerNode::stream(const std::string& path, Codec codec) {
    std::string checked;
    if (!checkedPath(path, checked))
        return false;
    const bool streamed = player_.stream(checked, codec);
    takeSourceChannelsIfUnset();
    return streamed;
}

// Leaves the node's channel count alone, unlike the loading calls. A source with a different count
// is adapted by the player: mono is copied to both channels, and stereo is mixed down when the
// node renders one.
void AudioPlayerNode::setSource(AudioPlayerSource* source) {
    player_.setSource(source);
}

void AudioPlayerNode::play() {
    player_.play();
}

void AudioPlayerNode::pause() {
    player_.pause();
}

void AudioPlayerNode::stop() {
    player_.stop();
}

bool AudioPlayerNode::isPlaying() const {
    return player_.isPlaying();
}

bool AudioPlayerNode::isLoopingEnabled() {
    return player_.isLoopingEnabled();
}

void AudioPlayerNode::setLoopingEnabled(bool enabled) {
    player_.setLoopingEnabled(enabled);
}

double AudioPlayerNode::getDuration() {
    return player_.getDuration();
}

double AudioPlayerNode::getPosition() {
    return player_.getPosition();
}

void AudioPlayerNode::setPosition(double seconds) {
    player_.setPosition(seconds);
}

double AudioPlayerNode::getStartPosition() {
    return player_.getStartPosition();
}

// Goes to the player alone; the configuration entry is updated only when the position is set
// through setValue. The same holds for setEndPosition.
void AudioPlayerNode::setStartPosition(double seconds) {
    player_.setStartPosition(seconds);
}

double AudioPlayerNode::getEndPosition() {
    return player_.getEndPosition();
}

void AudioPlayerNode::setEndPosition(double seconds) {
    player_.setEndPosition(seconds);
}

double AudioPlayerNode::getLoopCrossfade() {
    return player_.getLoopCrossfade();
}

// Besides the configuration key this is the way to change the crossfade, as setValue has no branch
// for it. Sources may ignore it, as AudioPlayerMp3FileSource does.
void AudioPlayerNode::setLoopCrossfade(double milliseconds) {
    player_.setLoopCrossfade(milliseconds);
}

unsigned AudioPlayerNode::getSourceSampleRate() {
    return player_.getSourceSampleRate();
}

unsigned AudioPlayerNode::getSourceNumberOfChannels() {
    return player_.getSourceNumberOfChannels();
}

// Any count is stored, but produce renders only 1 or 2 and gives silence for the rest. Zero lets
// the next load take the source's count. The change is heard from the next block on.
void AudioPlayerNode::setNumberOfChannels(unsigned count) {
    numberOfChannels_.store(count);
}

unsigned AudioPlayerNode::getNumberOfChannels() const {
    return numberOfChannels_.load();
}

// An unset format leaves the node's count as it is, and format itself is never written to. With a
// node at 2 and a format of 1, the node switches to 1 and the player mixes stereo sources down.
bool AudioPlayerNode::setBusFormat(AudioBusFormat& format) {
    if (format.isSet() && format.numberOfChannels != numberOfChannels_.load()) {
        Logger::warning("[AudioPlayerNode] The number of channels in the bus format does not match the node's number "
                        "of channels. Setting the node's number of channels to " +
                        std::to_string(format.numberOfChannels));
        numberOfChannels_.store(format.numberOfChannels);
    }
    return true;
}

bool AudioPlayerNode::produce(AudioBus& bus) noexcept {
    AudioBuffer<float>* buffer = bus.getBuffer();
    if (buffer == nullptr)
        return true;
    const unsigned frames = buffer->getNumberOfFrames();
    const unsigned rate = buffer->getSampleRate();
    // Read once, so a change made by a control thread during the block cannot alter the layout
    // halfway through.
    const unsigned channels = numberOfChannels_.load();
    const unsigned busChannels = buffer->getNumberOfChannels();
    // Whatever the node cannot render is silence, never another node's samples left on the bus.
    if ((channels != 1 && channels != 2) || busChannels < channels ||
        (buffer->getIsInterleaved() && busChannels != channels)) {
        // Two rendered channels do not fit a mono bus. On an interleaved bus the player packs its
        // frames tightly, so 2 channels written into 4-channel frames would land in the wrong
        // places; the counts must match there.
        buffer->clear();
        return true;
    }
    // In these cases the player's interleaved output already has the layout of the bus memory: the
    // counts match, or a single channel is one contiguous run. No scratch is needed.
    if (buffer->getIsInterleaved() || channels == 1) {
        player_.process(buffer->getWritePointer(0), frames, channels, rate);
    } else {
        // Planar stereo. The block may be longer than the scratch, so it is rendered in pieces:
        // with a chunk of 512, a block of 1200 frames takes 512, 512 and 176.
        const unsigned chunk = scratch_.getMaxNumberOfFrames();
        float* scratch = scratch_.getBuffer();
        for (unsigned done = 0; done < frames;) {
            const unsigned n = std::min(chunk, frames - done);
            // The player zeroes its output before rendering, so when it is paused or has no source
            // the scratch holds silence, not the previous piece.
            player_.process(scratch, n, 2, rate);
            float* const destination[2] = {buffer->getWritePointer(0) + done, buffer->getWritePointer(1) + done};
            conversion::deinterleave(scratch, destination, 2, n);
            done += n;
        }
    }
    // Only a planar bus can have channels left over here, as an interleaved one with extra
    // channels was cleared above. Each write pointer therefore starts a contiguous run of frames
    // samples.
    for (unsigned c = channels; c < busChannels; ++c)
        std::fill(buffer->getWritePointer(c), buffer->getWritePointer(c) + frames, 0.0f);
    return true;
}

} // namespace zentrova
