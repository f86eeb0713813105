#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/nodes/InnerGraph.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

class AudioGraph;

// The built-in node "Zentrova.SubgraphProcessor": runs a whole inner graph as one node, processed
// synchronously inside the outer block with this node's buses as the inner graph's buses. The inner
// graph comes from the configuration's "graph" (built, started and owned here; it runs whether or not
// the outer graph does) or from setAudioGraph (the application's).
//
// Control thread: construction, setAudioGraph (never while the outer graph processes). Audio thread:
// setBusFormats and the block operation. The inner graph's nodes stay reachable through the object
// model below this node.
class SubgraphProcessorNode : public AudioProcessorNode {
public:
    // Scanning read of the configuration; see InnerGraph::create for the graph's failures.
    explicit SubgraphProcessorNode(const ZVAnyMap& config);
    ~SubgraphProcessorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. The application's graph, which stays the application's (null: none).
    void setAudioGraph(AudioGraph* graph) { inner_.set(graph); }
    AudioGraph* getAudioGraph() const noexcept { return inner_.get(); }

    // One format on every input and output bus.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // The inner graph from the inputs into the outputs. Without a running graph whose bus counts
    // match this node's, input i is copied to output i, an output without an input of its index is
    // silent, and the answer is false.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
    // Warns once, naming the node and the bus counts, when its blocks will pass the input through.
    void onGraphStart() override;

private:
    InnerGraph inner_;
};

} // namespace zentrova
