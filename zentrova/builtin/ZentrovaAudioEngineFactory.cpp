/*
 * Describes and builds the engine types of the "Zentrova" prefix. One table pairs a short type
 * name with a function that builds its type information, and the listing methods walk that table,
 * so they agree on names and order. Creation does not use the table: it compares the name itself
 * and passes the configuration unread to the chosen engine's constructor. The helpers before the
 * table assemble the nested maps that describe configuration keys. Nothing is cached, so a listing
 * that calls the table's functions builds its maps anew.
 */
#include <zentrova/builtin/ZentrovaAudioEngineFactory.h>

#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/network/WebSocketAudioEngine.h>
#include <zentrova/platform/apple/audio/RealTimeGraphRenderer.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

namespace zentrova {

namespace {

// The subtypes passed to engineInfo spell this prefix out in full, so a change here has to be made
// there too.
constexpr const char* PREFIX = "Zentrova";

// An empty ZVAny for the default or the minimum means "not declared", and its field is then left
// out of the entry. A zero is not empty: ZVAny(0) has a type, so a default or minimum of 0 is
// written.
ZVAny configurationEntry(const char* name, const char* type, const ZVAny& defaultValue, const char* description,
                         const ZVAny& minValue = ZVAny()) {
    ZVAnyMap entry{
        {CONFIGURATION_FIELD_NAME, ZVAny(name)},
        {CONFIGURATION_FIELD_TYPE, ZVAny(type)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
    if (defaultValue.type() != ZVAnyType::Empty)
        entry.set(CONFIGURATION_FIELD_DEFAULT, defaultValue);
    if (minValue.type() != ZVAnyType::Empty)
        entry.set(CONFIGURATION_FIELD_MIN_VALUE, minValue);
    return ZVAny(entry);
}

// Describes a key without repeating its name, which the caller uses as the map key. A negative
// bound means "no bound", so 0 can be declared as a minimum but a negative one cannot: filePath
// passes neither and gets no range, while sampleRate passes 0 and gets a minimum of 0.
ZVAny keyEntry(const char* type, const char* description, int minValue = -1, int maxValue = -1) {
    ZVAnyMap entry{
        {CONFIGURATION_FIELD_TYPE, ZVAny(type)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
    if (minValue >= 0)
        entry.set(CONFIGURATION_FIELD_MIN_VALUE, ZVAny(minValue));
    if (maxValue >= 0)
        entry.set(CONFIGURATION_FIELD_MAX_VALUE, ZVAny(maxValue));
    return ZVAny(entry);
}

// The keys of one file of "inputFiles" or "outputFiles" (OfflineGraphRenderer::AudioFile), for
// strict reading: the type information describes them in words only.
ZVAnyMap fileKeys(bool output) {
    const int maxChannels = static_cast<int>(OfflineGraphRenderer::MAX_FILE_CHANNELS);
    const int maxRate = static_cast<int>(OfflineGraphRenderer::MAX_FILE_SAMPLE_RATE);
    ZVAnyMap codec{
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_STRING)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The file's codec; \"wav\" when absent.")},
        {CONFIGURATION_FIELD_OPTIONS, ZVAny(ZVAnyVector{ZVAny("wav"), ZVAny("mp3"), ZVAny("ogg"), ZVAny("apple")})},
    };
    // The two directions differ in their lowest channel count. An input takes 0, meaning the
    // file's own channels, while an output starts at 1, since there is no existing file to take a
    // count from.
    ZVAnyMap keys{
        {"filePath", keyEntry(CONFIGURATION_TYPE_STRING, "The file's path, or an asset path (\"@user/take.wav\").")},
        {"numberOfChannels",
         output ? keyEntry(CONFIGURATION_TYPE_INT, "Channels written; 2 when absent.", 1, maxChannels)
                : keyEntry(CONFIGURATION_TYPE_INT, "Channels played; 0 plays the file's own; 2 when absent.", 0,
                           maxChannels)},
        {"sampleRate",
         output ? keyEntry(CONFIGURATION_TYPE_INT, "Rate the file is written at; 0, the render's rate, when absent.",
                           0, maxRate)
                : keyEntry(CONFIGURATION_TYPE_INT, "Not read for an input: its file's own rate is played.", 0,
                           maxRate)},
    };
    // Moved in rather than listed: a brace list copies a nested map once more.
    keys.set("codec", ZVAny(std::move(codec)));
    return keys;
}

ZVAnyMap engineInfo(const char* subtype, const char* description) {
    return ZVAnyMap{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny("engine")},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(subtype)},
        {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(description)},
    };
}

ZVAnyMap manualInfo() {
    return engineInfo("Zentrova.Manual", "Manually-driven renderer where the host pushes and pulls audio blocks explicitly.");
}

ZVAnyMap offlineInfo() {
    ZVAnyMap info = engineInfo("Zentrova.Offline",
                               "Offline renderer that processes audio as fast as possible without real-time constraints.");
    // The two file lists declare no default. A sampleRate or length of 0 has a meaning of its own,
    // so 0 is both default and minimum there, while the block duration starts at 1 ms. Each name
    // is written twice, as map key and inside the entry, and the two must match.
    info.set(OBJECT_TYPE_FIELD_CONFIGURATION,
             ZVAny(ZVAnyMap{
                 {"inputFiles", configurationEntry("inputFiles", CONFIGURATION_TYPE_ARRAY, ZVAny(),
                                                   "Audio files fed into the graph's input node, in bus order. Each "
                                                   "entry accepts filePath, codec, numberOfChannels and sampleRate.")},
                 {"outputFiles", configurationEntry("outputFiles", CONFIGURATION_TYPE_ARRAY, ZVAny(),
                                                    "Audio files written from the graph's output node, in bus order. "
                                                    "Each entry accepts filePath, codec, numberOfChannels and "
                                                    "sampleRate.")},
                 {"sampleRate", configurationEntry("sampleRate", CONFIGURATION_TYPE_INT, ZVAny(0),
                                                   "Sample rate of the render, in Hz. When left at 0 the sample rate "
                                                   "is derived from the input files.",
                                                   ZVAny(0))},
                 {"bufferDurationMs", configurationEntry("bufferDurationMs", CONFIGURATION_TYPE_INT, ZVAny(10),
                                                         "Duration of one render block, in milliseconds.", ZVAny(1))},
                 {"maxNumberOfSecondsToRender",
                  configurationEntry("maxNumberOfSecondsToRender", CONFIGURATION_TYPE_FLOAT, ZVAny(0.0f),
                                     "Upper bound on the render length, in seconds. When left at 0 the render "
                                     "continues until the inputs are exhausted.",
                                     ZVAny(0.0f))},
             }));
    return info;
}

// The engine types in the order tools list them; each name is the part of its information's
// "subtype" after the prefix.
constexpr struct {
    const char* type;
    // Held as a plain function pointer, so the table can be constexpr and no map is built until
    // someone calls it.
    ZVAnyMap (*info)();
} kEngineTypes[] = {
    {"Offline", &offlineInfo},
    {"Realtime", &RealTimeGraphRenderer::getObjectTypeInfo},
    {"Manual", &manualInfo},
    {"WebSocket", &WebSocketAudioEngine::getObjectTypeInfo},
};

} // namespace

std::string ZentrovaAudioEngineFactory::getEngineTypePrefix() const {
    return PREFIX;
}

// Calls every row's function, so the cost of all the descriptions is paid on each call;
// getEngineTypeBuilders hands out the functions uncalled instead.
std::vector<ZVAnyMap> ZentrovaAudioEngineFactory::getEngineObjectTypeInfos() const {
    std::vector<ZVAnyMap> infos;
    for (const auto& row : kEngineTypes)
        infos.push_back(row.info());
    return infos;
}

std::vector<std::string> ZentrovaAudioEngineFactory::getEngineTypes() const {
    std::vector<std::string> types;
    for (const auto& row : kEngineTypes)
        types.emplace_back(row.type);
    return types;
}

std::vector<AudioEngineFactory::EngineTypeBuilder> ZentrovaAudioEngineFactory::getEngineTypeBuilders() const {
    std::vector<EngineTypeBuilder> builders;
    for (const auto& row : kEngineTypes)
        builders.push_back(EngineTypeBuilder{row.type, row.info});
    return builders;
}

// Only the exact name "Offline" has entry keys; any other name gets an empty map. The two keys
// must be spelled as in offlineInfo, whose arrays they detail.
ZVAnyMap ZentrovaAudioEngineFactory::getEngineEntryKeys(const std::string& typeName) const {
    if (typeName != "Offline")
        return {};
    ZVAnyMap keys;
    keys.set("inputFiles", ZVAny(fileKeys(false)));
    keys.set("outputFiles", ZVAny(fileKeys(true)));
    return keys;
}

// Two engines also answer to their class names, which the listings do not show. A new type needs a
// branch here as well as a table row, or it would be listed and yet yield null. The caller owns
// the result, and an exception from an engine's constructor passes straight through.
std::unique_ptr<ZentrovaObject> ZentrovaAudioEngineFactory::createEngine(const std::string& objectID,
                                                                         const std::string& typeName,
                                                                         const ZVAnyMap& configuration) {
    if (typeName == "Offline" || typeName == "OfflineGraphRenderer")
        return std::make_unique<OfflineGraphRenderer>(objectID, configuration);
    if (typeName == "Manual")
        return std::make_unique<ManualGraphRenderer>(objectID, configuration);
    if (typeName == "WebSocket")
        return std::make_unique<WebSocketAudioEngine>(objectID, configuration);
    if (typeName == "Realtime" || typeName == "RealTimeGraphRenderer")
        return std::make_unique<RealTimeGraphRenderer>(objectID, configuration);
    return nullptr;
}

} // namespace zentrova
