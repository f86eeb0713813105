#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/graph/Node.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// Base of every node that carries audio. The graph drives an audio node through its role base
// (AudioSourceNode, AudioProcessorNode, AudioSinkNode): setBusFormats once per negotiation and
// produce/process/consume once per block, both on the thread that runs the blocks.
class AudioNode : public Node {
public:
    AudioNode(uint32_t numberOfInputs, uint32_t numberOfOutputs);
    ~AudioNode() override;

    // Any thread. The object ID, " (", the type and ")": the name every graph message uses.
    virtual std::string getDisplayName() const;

    // Control thread, called by the graph when it starts (before any format or buffer exists) and
    // when it stops (before it takes the buffers back). Nothing to do here.
    virtual void onGraphStart();
    virtual void onGraphStop();

    // Control thread, called as a graph starts, before onGraphStart, when its blocks are known (it
    // runs at a rate of its own, or its owner says what it will deliver): every block will be
    // `framesPerBlock` frames at `sampleRate`. A node whose
    // storage depends on the format reserves it here, so that a reservation the buffered-audio
    // budget refuses fails the start with its refusal, rather than leave the node short once
    // blocks run. Nothing to reserve here.
    virtual Result<void> reserveForBlocks(uint32_t sampleRate, uint32_t framesPerBlock);

    // Any thread. The channels every bus of the node takes, for a node that takes no other count (a
    // mono-only one: 1); nothing for one that takes the channels it is given. Its format negotiation
    // refuses other counts; this says so before any graph is built (`zentrova types --node`).
    virtual std::optional<uint32_t> getChannelsPerBus() const;
};

} // namespace zentrova
