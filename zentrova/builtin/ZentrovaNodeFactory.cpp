#include <zentrova/builtin/ZentrovaNodeFactory.h>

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

#include <sstream>
#include <string>
#include <vector>

namespace zentrova {

namespace {

// Space-separated names, split when the type is registered.
std::vector<std::string> names(const char* list) {
    std::vector<std::string> split;
    std::istringstream words(list);
    for (std::string word; words >> word;)
        split.push_back(word);
    return split;
}

// A type's information is built when a listing first asks for it, not for every process.
template <typename NodeClass>
void registerBuiltIn(NodeFactory& factory, const char* type, const char* configuration, const char* properties) {
    factory.registerNode(
        ZENTROVA_NODE_NAMESPACE, type, &NodeClass::getNodeTypeInfo,
        [](const ZVAnyMap& config) -> std::unique_ptr<Node> { return std::make_unique<NodeClass>(config); },
        NodeKeys{names(configuration), names(properties)});
}

struct BuiltInNodeType {
    const char* type; // the short name; must equal the class's own type info
    void (*registerWith)(NodeFactory&, const char*, const char*, const char*); // null until the class exists
    // What strict reading takes beyond the type information (NodeKeys): every configuration key
    // the constructor reads, and the property names setValue answers without registering them.
    // tests/nodes/NodeKeysTest builds each type to hold these to what it really reads.
    const char* configuration;
    const char* properties;
};

// The registration order of the built-in node types. It fixes the order in which tools list them,
// so rows are never reordered; a new class replaces its `nullptr` with `&registerBuiltIn<Class>`.
constexpr BuiltInNodeType kBuiltInNodeTypes[] = {
    {"MultiChannelToMono", &registerBuiltIn<MultiChannelToMonoNode>, "", ""}, // MultiChannelToMonoNode
    {"BusSelect", &registerBuiltIn<BusSelectNode>, "numberOfInputs", ""}, // BusSelectNode
    {"BusSwitch", &registerBuiltIn<BusSwitchNode>, "numberOfOutputs", ""}, // BusSwitchNode
    {"ChannelSplitter", &registerBuiltIn<ChannelSplitterNode>, "numberOfOutputs", ""}, // ChannelSplitterNode
    {"ClippingDetector", &registerBuiltIn<ClippingDetectorNode>, "", ""}, // ClippingDetectorNode
    {"Counter", &registerBuiltIn<CounterNode>, "", ""}, // CounterNode
    {"Discard", &registerBuiltIn<DiscardNode>, "", ""}, // DiscardNode
    {"MusicDucking", &registerBuiltIn<MusicDuckingNode>, "", ""}, // MusicDuckingNode
    {"Mixer", &registerBuiltIn<MixerNode>, "numberOfInputs", ""}, // MixerNode
    {"MonoBusMerger", &registerBuiltIn<MonoBusMergerNode>, "numberOfInputs", ""}, // MonoBusMergerNode
    {"MonoToMultiChannel", &registerBuiltIn<MonoToMultiChannelNode>, "", ""}, // MonoToMultiChannelNode
    {"Mute", &registerBuiltIn<MuteNode>, "", ""}, // MuteNode
    {"NoiseGate", &registerBuiltIn<NoiseGateNode>, "", ""}, // NoiseGateNode
    {"Passthrough", &registerBuiltIn<PassthroughNode>, "", ""}, // PassthroughNode
    {"DiagnosticRecorder", &registerBuiltIn<DiagnosticRecorderNode>, // DiagnosticRecorderNode (media)
     "sampleSeconds", ""},
    {"ResampledSource", &registerBuiltIn<ResampledSourceNode>, "node sampleRate", ""}, // ResampledSourceNode
    {"ResampledSink", &registerBuiltIn<ResampledSinkNode>, "node sampleRate", ""}, // ResampledSinkNode
    {"Resampler", &registerBuiltIn<ResamplerNode>, "inputSampleRate outputSampleRate", ""}, // ResamplerNode
    {"Silence", &registerBuiltIn<SilenceNode>, "", ""}, // SilenceNode
    {"BusSplitter", &registerBuiltIn<BusSplitterNode>, "numberOfOutputs", ""}, // BusSplitterNode
    {"Timer", &registerBuiltIn<TimerNode>, "eventData fireOnStart interval startDelay", ""}, // TimerNode
    {"StereoBusMerger", &registerBuiltIn<StereoBusMergerNode>, "numberOfInputs", ""}, // StereoBusMergerNode
    {"StereoPanner", &registerBuiltIn<StereoPannerNode>, "", ""}, // StereoPannerNode
    {"SubgraphSource", &registerBuiltIn<SubgraphSourceNode>, // SubgraphSourceNode
     "graph numberOfOutputs", ""},
    {"SubgraphSink", &registerBuiltIn<SubgraphSinkNode>, "graph numberOfInputs", ""}, // SubgraphSinkNode
    {"SubgraphProcessor", &registerBuiltIn<SubgraphProcessorNode>, // SubgraphProcessorNode
     "graph numberOfInputs numberOfOutputs", ""},
    {"VAD", &registerBuiltIn<VoiceActivityDetectorNode>, // VoiceActivityDetectorNode
     "gainTriggerThreshold hangoverDuration triggerDuration", ""},
    {"WhiteNoiseGenerator", &registerBuiltIn<WhiteNoiseGeneratorNode>, "", ""}, // WhiteNoiseGeneratorNode
    {"SineGenerator", &registerBuiltIn<SineGeneratorNode>, "", ""}, // SineGeneratorNode
    {"Synth", &registerBuiltIn<SynthNode>, "", ""}, // SynthNode
    {"Gain", &registerBuiltIn<GainNode>, "", ""}, // GainNode
    {"PipeSink", &registerBuiltIn<PipeSinkNode>, "", ""}, // PipeSinkNode
    {"PipeSource", &registerBuiltIn<PipeSourceNode>, "", ""}, // PipeSourceNode
    {"WebSocketClient", &registerBuiltIn<WebSocketClientNode>, "url", ""}, // WebSocketClientNode (network)
    {"WebSocketServer", &registerBuiltIn<WebSocketServerNode>, "port", ""}, // WebSocketServerNode (network)
    {"AudioPlayer", &registerBuiltIn<AudioPlayerNode>, // AudioPlayerNode (media)
     "audioFilePath endPosition isLoopingEnabled loopCrossfadeMs startPosition stream", ""},
    {"Recorder", &registerBuiltIn<RecorderNode>, // RecorderNode (media)
     "numberOfRecordedChannels recordingSampleRate", "isRealTime"},
    {"Timeline", &registerBuiltIn<TimelineNode>, "numberOfOutputs", "bpm"}, // TimelineNode
    {"SynchronizedAudioPlayer", &registerBuiltIn<SynchronizedAudioPlayerNode>, // SynchronizedAudioPlayerNode (media)
     "", "endOffset offset repeat startOffset"},
    {"TimelineQuantizedTrigger", &registerBuiltIn<TimelineQuantizedTriggerNode>, // TimelineQuantizedTriggerNode
     "", "bpm quantization"},
    {"VUMeter", &registerBuiltIn<VUMeterNode>, "smoothingDurationMs", ""}, // VUMeterNode
    {"StreamPlayer", &registerBuiltIn<StreamPlayerNode>, "url", ""}, // StreamPlayerNode (media)
};

} // namespace

ZentrovaNodeFactory::ZentrovaNodeFactory() {
    for (const auto& row : kBuiltInNodeTypes)
        if (row.registerWith != nullptr)
            row.registerWith(*this, row.type, row.configuration, row.properties);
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
