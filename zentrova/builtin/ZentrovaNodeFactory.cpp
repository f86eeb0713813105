#include <zentrova/builtin/ZentrovaNodeFactory.h>

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/Node.h>
#include <zentrova/objects/ObjectTypeSchema.h>

// Built-in node classes. Each new class adds its header here and fills in its row below.
#include <zentrova/media/AudioPlayerNode.h>
#include <zentrova/media/DiagnosticRecorderNode.h>
#include <zentrova/media/SynchronizedAudioPlayerNode.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/media/stream/StreamPlayerNode.h>
#include <zentrova/network/WebSocketClientNode.h>
#include <zentrova/network/WebSocketServerNode.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/ChannelSplitterNode.h>
#include <zentrova/nodes/ClippingDetectorNode.h>
#include <zentrova/nodes/CounterNode.h>
#include <zentrova/nodes/DiscardNode.h>
#include <zentrova/nodes/GainNode.h>
#include <zentrova/nodes/MixerNode.h>
#include <zentrova/nodes/MonoBusMergerNode.h>
#include <zentrova/nodes/MonoToMultiChannelNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/MusicDuckingNode.h>
#include <zentrova/nodes/MuteNode.h>
#include <zentrova/nodes/NoiseGateNode.h>
#include <zentrova/nodes/PassthroughNode.h>
#include <zentrova/nodes/PipeSinkNode.h>
#include <zentrova/nodes/PipeSourceNode.h>
#include <zentrova/nodes/ResampledSinkNode.h>
#include <zentrova/nodes/ResampledSourceNode.h>
#include <zentrova/nodes/ResamplerNode.h>
#include <zentrova/nodes/SilenceNode.h>
#include <zentrova/nodes/SineGeneratorNode.h>
#include <zentrova/nodes/StereoBusMergerNode.h>
#include <zentrova/nodes/StereoPannerNode.h>
#include <zentrova/nodes/SubgraphProcessorNode.h>
#include <zentrova/nodes/SubgraphSinkNode.h>
#include <zentrova/nodes/SubgraphSourceNode.h>
#include <zentrova/nodes/SynthNode.h>
#include <zentrova/nodes/TimelineNode.h>
#include <zentrova/nodes/TimelineQuantizedTriggerNode.h>
#include <zentrova/nodes/TimerNode.h>
#include <zentrova/nodes/VUMeterNode.h>
#include <zentrova/nodes/VoiceActivityDetectorNode.h>
#include <zentrova/nodes/WhiteNoiseGeneratorNode.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova {

namespace {

// What a kind of key takes, as its declared entry says it. Rates and bus counts are read as unsigned
// 32-bit words, so a whole number from 0 to the largest word is taken as itself; a rate beyond the
// highest a graph runs at is still taken (its node's formats say what it can work with), and warned
// of as outside its usual range. A bus count beyond the one a node may hold is the resource limit's
// to refuse (ResourceLimits::Settings::maxBusesPerNode), by the setting's name. Tempi are whole
// beats per minute as far as a signed 32-bit word holds them (no tempo is too fast to keep time by).
ZVAnyMap kindEntry(const std::string& kind) {
    auto whole = [](int min, ZVAny max) {
        return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                        {PROPERTY_FIELD_MIN_VALUE, ZVAny(min)},
                        {PROPERTY_FIELD_MAX_VALUE, std::move(max)}};
    };
    const ZVAny word(std::numeric_limits<uint32_t>::max());
    if (kind == "rate")
        return NodeKeys::rate();
    if (kind == "buses")
        return whole(0, word);
    if (kind == "busesFrom1")
        return whole(1, word);
    if (kind == "bpm")
        return whole(0, ZVAny(std::numeric_limits<int>::max()));
    if (kind == "bars")
        return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}, {PROPERTY_FIELD_MIN_VALUE, ZVAny(0.0)}};
    if (kind == "seconds")
        return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}};
    if (kind == "boolean")
        return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)}};
    if (kind == "object")
        return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_OBJECT)}};
    throw std::logic_error("unknown kind of node key: " + kind);
}

// A default as a row writes it: true, false, a number, null (nothing until given), "" (no text) or
// a text in double quotes without blanks.
ZVAny shownValue(std::string_view shown, std::string_view word) {
    if (shown == "true" || shown == "false")
        return ZVAny(shown == "true");
    if (shown == "null")
        return ZVAny();
    if (shown.size() >= 2 && shown.front() == '"' && shown.back() == '"')
        return ZVAny(std::string(shown.substr(1, shown.size() - 2)));
    double number = 0.0;
    const std::from_chars_result read = std::from_chars(shown.data(), shown.data() + shown.size(), number);
    if (read.ec != std::errc() || read.ptr != shown.data() + shown.size())
        throw std::logic_error("unreadable default of node key: " + std::string(word));
    return number == static_cast<int>(number) ? ZVAny(static_cast<int>(number)) : ZVAny(number);
}

// The next space-separated word of a list, taken off it; empty at its end.
std::string_view nextWord(std::string_view& list) {
    const size_t start = list.find_first_not_of(' ');
    list.remove_prefix(start == std::string_view::npos ? list.size() : start);
    const std::string_view word = list.substr(0, list.find(' '));
    list.remove_prefix(word.size());
    return word;
}

// Space-separated "name=default" words.
ZVAnyMap defaults(std::string_view list) {
    ZVAnyMap section;
    for (std::string_view word = nextWord(list); !word.empty(); word = nextWord(list)) {
        const size_t equals = word.find('=');
        if (equals == std::string_view::npos)
            throw std::logic_error("node key default without a value: " + std::string(word));
        section.set(std::string(word.substr(0, equals)), shownValue(word.substr(equals + 1), word));
    }
    return section;
}

// Space-separated keys, each "name" (the type information describes it) or "name:kind" or
// "name:kind=default" (declared here), read when the type is registered: by every process that
// makes the SDK, so without a stream (whose locale set-up cost more than the rest of the reading).
ZVAnyMap keys(std::string_view list) {
    ZVAnyMap section;
    for (std::string_view word = nextWord(list); !word.empty(); word = nextWord(list)) {
        const size_t colon = word.find(':');
        if (colon == std::string_view::npos) {
            section.set(std::string(word), ZVAny(ZVAnyMap()));
            continue;
        }
        const size_t equals = word.find('=', colon);
        ZVAnyMap entry = kindEntry(std::string(word.substr(colon + 1, equals - colon - 1)));
        if (equals != std::string_view::npos)
            entry.set(PROPERTY_FIELD_DEFAULT_VALUE, shownValue(word.substr(equals + 1), word));
        section.set(std::string(word.substr(0, colon)), ZVAny(std::move(entry)));
    }
    return section;
}

// A type's information is built when a listing first asks for it, not for every process.
template <typename NodeClass>
void registerBuiltIn(NodeFactory& factory, const char* type, const char* configuration, const char* properties,
                     const char* defaultValues) {
    factory.registerNode(
        ZENTROVA_NODE_NAMESPACE, type, &NodeClass::getNodeTypeInfo,
        [](const ZVAnyMap& config) -> std::unique_ptr<Node> { return std::make_unique<NodeClass>(config); },
        NodeKeys{keys(configuration), keys(properties), defaults(defaultValues)});
}

struct BuiltInNodeType {
    const char* type; // the short name; must equal the class's own type info
    void (*registerWith)(NodeFactory&, const char*, const char*, const char*, const char*); // null until the class exists
    // What strict reading takes beyond the type information (NodeKeys): every configuration key
    // the constructor reads, and the property names setValue answers without registering them,
    // each "name" when the type information describes it, else "name:kind[=default]" (kindEntry):
    // the one declaration of what the node takes for it.
    // tests/nodes/NodeKeysTest builds each type to hold these to what it really reads.
    const char* configuration;
    const char* properties;
    // "name=default" for each key, of either section, whose type information and declaration give
    // no default: what a node made without configuration holds (tests/tools/HostNodeDefaultsTest
    // holds each to a new node).
    const char* defaults;
};

// The registration order of the built-in node types. It fixes the order in which tools list them,
// so rows are never reordered; a new class replaces its `nullptr` with `&registerBuiltIn<Class>`.
constexpr BuiltInNodeType kBuiltInNodeTypes[] = {
    {"MultiChannelToMono", &registerBuiltIn<MultiChannelToMonoNode>, "", "", ""}, // MultiChannelToMonoNode
    {"BusSelect", &registerBuiltIn<BusSelectNode>, "numberOfInputs", "", "selectedBus=0"}, // BusSelectNode
    {"BusSwitch", &registerBuiltIn<BusSwitchNode>, "numberOfOutputs", "", ""}, // BusSwitchNode
    {"ChannelSplitter", &registerBuiltIn<ChannelSplitterNode>, "numberOfOutputs:buses=2", "", ""}, // ChannelSplitterNode
    {"ClippingDetector", &registerBuiltIn<ClippingDetectorNode>, "", "", ""}, // ClippingDetectorNode
    {"Counter", &registerBuiltIn<CounterNode>, "", "", ""}, // CounterNode
    {"Discard", &registerBuiltIn<DiscardNode>, "", "", ""}, // DiscardNode
    {"MusicDucking", &registerBuiltIn<MusicDuckingNode>, "", "", ""}, // MusicDuckingNode
    {"Mixer", &registerBuiltIn<MixerNode>, "numberOfInputs:buses=4", "", ""}, // MixerNode
    {"MonoBusMerger", &registerBuiltIn<MonoBusMergerNode>, "numberOfInputs:buses=2", "", ""}, // MonoBusMergerNode
    {"MonoToMultiChannel", &registerBuiltIn<MonoToMultiChannelNode>, "", "", ""}, // MonoToMultiChannelNode
    {"Mute", &registerBuiltIn<MuteNode>, "", "", ""}, // MuteNode
    {"NoiseGate", &registerBuiltIn<NoiseGateNode>, "", "", ""}, // NoiseGateNode
    {"Passthrough", &registerBuiltIn<PassthroughNode>, "", "", ""}, // PassthroughNode
    {"DiagnosticRecorder", &registerBuiltIn<DiagnosticRecorderNode>, // DiagnosticRecorderNode (media)
     "sampleSeconds", "", ""},
    {"ResampledSource", &registerBuiltIn<ResampledSourceNode>, // ResampledSourceNode
     "node:object sampleRate:rate=0", "", "node=null"},
    {"ResampledSink", &registerBuiltIn<ResampledSinkNode>, "node:object sampleRate:rate=0", "", "node=null"}, // ResampledSinkNode
    {"Resampler", &registerBuiltIn<ResamplerNode>, // ResamplerNode
     "inputSampleRate:rate=0 outputSampleRate:rate=0", "", ""},
    {"Silence", &registerBuiltIn<SilenceNode>, "", "", ""}, // SilenceNode
    {"BusSplitter", &registerBuiltIn<BusSplitterNode>, "numberOfOutputs:buses=4", "", ""}, // BusSplitterNode
    {"Timer", &registerBuiltIn<TimerNode>, "eventData fireOnStart interval startDelay", "", // TimerNode
     "eventData=null fireOnStart=false interval=1000 startDelay=0"},
    {"StereoBusMerger", &registerBuiltIn<StereoBusMergerNode>, "numberOfInputs:buses=2", "", ""}, // StereoBusMergerNode
    {"StereoPanner", &registerBuiltIn<StereoPannerNode>, "", "", ""}, // StereoPannerNode
    {"SubgraphSource", &registerBuiltIn<SubgraphSourceNode>, // SubgraphSourceNode
     "graph:object numberOfOutputs:buses=1", "", "graph=null"},
    {"SubgraphSink", &registerBuiltIn<SubgraphSinkNode>, "graph:object numberOfInputs:buses=1", "", "graph=null"}, // SubgraphSinkNode
    {"SubgraphProcessor", &registerBuiltIn<SubgraphProcessorNode>, // SubgraphProcessorNode
     "graph:object numberOfInputs:buses=1 numberOfOutputs:buses=1", "", "graph=null"},
    {"VAD", &registerBuiltIn<VoiceActivityDetectorNode>, // VoiceActivityDetectorNode
     "gainTriggerThreshold hangoverDuration triggerDuration", "", ""},
    {"WhiteNoiseGenerator", &registerBuiltIn<WhiteNoiseGeneratorNode>, "", "", ""}, // WhiteNoiseGeneratorNode
    {"SineGenerator", &registerBuiltIn<SineGeneratorNode>, "", "", ""}, // SineGeneratorNode
    {"Synth", &registerBuiltIn<SynthNode>, "", "", ""}, // SynthNode
    {"Gain", &registerBuiltIn<GainNode>, "", "", "gain=1 rampDurationMs=100"}, // GainNode
    {"PipeSink", &registerBuiltIn<PipeSinkNode>, "", "", ""}, // PipeSinkNode
    {"PipeSource", &registerBuiltIn<PipeSourceNode>, "", "", ""}, // PipeSourceNode
    {"WebSocketClient", &registerBuiltIn<WebSocketClientNode>, "url", "", // WebSocketClientNode (network)
     "url=\"ws://127.0.0.1:12324\""},
    {"WebSocketServer", &registerBuiltIn<WebSocketServerNode>, "port", "", "port=0"}, // WebSocketServerNode (network)
    {"AudioPlayer", &registerBuiltIn<AudioPlayerNode>, // AudioPlayerNode (media)
     "audioFilePath endPosition isLoopingEnabled loopCrossfadeMs startPosition stream", "",
     "audioFilePath=\"\" endPosition=0 isLoopingEnabled=false loopCrossfadeMs=0 position=0 startPosition=0 stream=false"},
    {"Recorder", &registerBuiltIn<RecorderNode>, // RecorderNode (media)
     "numberOfRecordedChannels recordingSampleRate", "isRealTime:boolean=true", ""},
    {"Timeline", &registerBuiltIn<TimelineNode>, "numberOfOutputs:busesFrom1=4", "bpm:bpm=0", ""}, // TimelineNode
    {"SynchronizedAudioPlayer", &registerBuiltIn<SynchronizedAudioPlayerNode>, // SynchronizedAudioPlayerNode (media)
     "", "endOffset:seconds=0 offset:seconds=0 repeat:boolean=false startOffset:seconds=0", ""},
    {"TimelineQuantizedTrigger", &registerBuiltIn<TimelineQuantizedTriggerNode>, // TimelineQuantizedTriggerNode
     "", "bpm:bpm=0 quantization:bars=0.25", ""},
    {"VUMeter", &registerBuiltIn<VUMeterNode>, "smoothingDurationMs", "", "smoothingDurationMs=100"}, // VUMeterNode
    {"StreamPlayer", &registerBuiltIn<StreamPlayerNode>, "url", "", "url=\"\""}, // StreamPlayerNode (media)
};

} // namespace

ZentrovaNodeFactory::ZentrovaNodeFactory() {
    for (const auto& row : kBuiltInNodeTypes)
        if (row.registerWith != nullptr)
            row.registerWith(*this, row.type, row.configuration, row.properties, row.defaults);
}

ZentrovaNodeFactory::~ZentrovaNodeFactory() = default;

std::string ZentrovaNodeFactory::getNodeTypePrefix() const {
    return ZENTROVA_NODE_NAMESPACE;
}

std::vector<std::string> ZentrovaNodeFactory::getBuiltInNodeTypeNames() {
    std::vector<std::string> names;
    for (const auto& row : kBuiltInNodeTypes)
        names.emplace_back(row.type);
    return names;
}

} // namespace zentrova
