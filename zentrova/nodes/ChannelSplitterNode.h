#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.ChannelSplitter": channel c of its one input bus becomes the mono
// output bus c, for n outputs ("numberOfOutputs", default 2). Input channels beyond n are dropped;
// a connected output beyond the input's channels carries silence. No state.
class ChannelSplitterNode : public AudioProcessorNode {
public:
    // Reads "numberOfOutputs" (default 2): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit ChannelSplitterNode(const ZVAnyMap& config);
    ~ChannelSplitterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // A known input makes every output its mono form. Otherwise the first set output (mono) gives
    // every output its format and the input its rate and frames with max(2, n) channels.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
};

} // namespace zentrova
