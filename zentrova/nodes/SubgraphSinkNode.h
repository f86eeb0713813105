#pragma once

#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/nodes/InnerGraph.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

class AudioGraph;

// The built-in node "Zentrova.SubgraphSink": runs a whole inner graph as one node, processed
// synchronously inside the outer block with this node's buses as the inner graph's buses. The inner
// graph comes from the configuration's "graph" (built, started and owned here; it runs whether or not
// the outer graph does) or from setAudioGraph (the application's).
//
// Control thread: construction, setAudioGraph (never while the outer graph processes). Audio thread:
// setBusFormats and the block operation. The inner graph's nodes stay reachable through the object
// model below this node.
class SubgraphSinkNode : public AudioSinkNode {
public:
    // Scanning read of the configuration; see InnerGraph::create for the graph's failures.
    explicit SubgraphSinkNode(const ZVAnyMap& config);
    ~SubgraphSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. The application's graph, which stays the application's (null: none).
    void setAudioGraph(AudioGraph* graph) { inner_.set(graph); }
    AudioGraph* getAudioGraph() const noexcept { return inner_.get(); }

    // Every unset input format takes the first set one; false when none is set.
    bool setBusFormats(AudioBusFormatList& inputFormats) override;
    // The inner graph takes the inputs; without a running graph whose input node has this node's
    // bus count the answer is false. The input buses are never written: other readers share them.
    bool consume(AudioBusList& inputs) noexcept override;

private:
    InnerGraph inner_;
};

} // namespace zentrova
