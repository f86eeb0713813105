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

namespace zentrova {

namespace {

// A type's information is built when a listing first asks for it, not for every process.
template <typename NodeClass> void registerBuiltIn(NodeFactory& factory, const char* type) {
    factory.registerNode(ZENTROVA_NODE_NAMESPACE, type, &NodeClass::getNodeTypeInfo,
                         [](const ZVAnyMap& configuration) -> std::unique_ptr<Node> {
                             return std::make_unique<NodeClass>(configuration);
                         });
}

struct BuiltInNodeType {
    const char* type;                                // the short name; must equal the class's own type info
    void (*registerWith)(NodeFactory&, const char*); // null until the class exists
};

// The registration order of the built-in node types. It fixes the order in which tools list them,
// so rows are never reordered; a new class replaces its `nullptr` with `&registerBuiltIn<Class>`.
constexpr BuiltInNodeType kBuiltInNodeTypes[] = {
    {"MultiChannelToMono", &registerBuiltIn<MultiChannelToMonoNode>}, // MultiChannelToMonoNode
    {"BusSelect", &registerBuiltIn<BusSelectNode>}, // BusSelectNode
    {"BusSwitch", &registerBuiltIn<BusSwitchNode>}, // BusSwitchNode
    {"ChannelSplitter", &registerBuiltIn<ChannelSplitterNode>}, // ChannelSplitterNode
    {"ClippingDetector", &registerBuiltIn<ClippingDetectorNode>}, // ClippingDetectorNode
    {"Counter", &registerBuiltIn<CounterNode>}, // CounterNode
    {"Discard", &registerBuiltIn<DiscardNode>}, // DiscardNode
    {"MusicDucking", &registerBuiltIn<MusicDuckingNode>}, // MusicDuckingNode
    {"Mixer", &registerBuiltIn<MixerNode>}, // MixerNode
    {"MonoBusMerger", &registerBuiltIn<MonoBusMergerNode>}, // MonoBusMergerNode
    {"MonoToMultiChannel", &registerBuiltIn<MonoToMultiChannelNode>}, // MonoToMultiChannelNode
    {"Mute", &registerBuiltIn<MuteNode>}, // MuteNode
    {"NoiseGate", &registerBuiltIn<NoiseGateNode>}, // NoiseGateNode
    {"Passthrough", &registerBuiltIn<PassthroughNode>}, // PassthroughNode
    {"DiagnosticRecorder", &registerBuiltIn<DiagnosticRecorderNode>}, // DiagnosticRecorderNode (media)
    {"ResampledSource", &registerBuiltIn<ResampledSourceNode>}, // ResampledSourceNode
    {"ResampledSink", &registerBuiltIn<ResampledSinkNode>}, // ResampledSinkNode
    {"Resampler", &registerBuiltIn<ResamplerNode>}, // ResamplerNode
    {"Silence", &registerBuiltIn<SilenceNode>}, // SilenceNode
    {"BusSplitter", &registerBuiltIn<BusSplitterNode>}, // BusSplitterNode
    {"Timer", &registerBuiltIn<TimerNode>}, // TimerNode
    {"StereoBusMerger", &registerBuiltIn<StereoBusMergerNode>}, // StereoBusMergerNode
    {"StereoPanner", &registerBuiltIn<StereoPannerNode>}, // StereoPannerNode
    {"SubgraphSource", &registerBuiltIn<SubgraphSourceNode>}, // SubgraphSourceNode
    {"SubgraphSink", &registerBuiltIn<SubgraphSinkNode>}, // SubgraphSinkNode
    {"SubgraphProcessor", &registerBuiltIn<SubgraphProcessorNode>}, // SubgraphProcessorNode
    {"VAD", &registerBuiltIn<VoiceActivityDetectorNode>}, // VoiceActivityDetectorNode
    {"WhiteNoiseGenerator", &registerBuiltIn<WhiteNoiseGeneratorNode>}, // WhiteNoiseGeneratorNode
    {"SineGenerator", &registerBuiltIn<SineGeneratorNode>}, // SineGeneratorNode
    {"Synth", &registerBuiltIn<SynthNode>}, // SynthNode
    {"Gain", &registerBuiltIn<GainNode>}, // GainNode
    {"PipeSink", &registerBuiltIn<PipeSinkNode>}, // PipeSinkNode
    {"PipeSource", &registerBuiltIn<PipeSourceNode>}, // PipeSourceNode
    {"WebSocketClient", &registerBuiltIn<WebSocketClientNode>}, // WebSocketClientNode (network)
    {"WebSocketServer", &registerBuiltIn<WebSocketServerNode>}, // WebSocketServerNode (network)
    {"AudioPlayer", &registerBuiltIn<AudioPlayerNode>}, // AudioPlayerNode (media)
    {"Recorder", &registerBuiltIn<RecorderNode>}, // RecorderNode (media)
    {"Timeline", &registerBuiltIn<TimelineNode>}, // TimelineNode
    {"SynchronizedAudioPlayer", &registerBuiltIn<SynchronizedAudioPlayerNode>}, // SynchronizedAudioPlayerNode (media)
    {"TimelineQuantizedTrigger", &registerBuiltIn<TimelineQuantizedTriggerNode>}, // TimelineQuantizedTriggerNode
    {"VUMeter", &registerBuiltIn<VUMeterNode>}, // VUMeterNode
    {"StreamPlayer", &registerBuiltIn<StreamPlayerNode>}, // StreamPlayerNode (media)
};

} // namespace

ZentrovaNodeFactory::ZentrovaNodeFactory() {
    for (const auto& row : kBuiltInNodeTypes)
        if (row.registerWith != nullptr)
            row.registerWith(*this, row.type);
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
