// Format negotiation of a running AudioGraph. Starting from the caller's formats on the built-in
// nodes, the scheduled nodes are visited one at a time, preferring nodes whose formats are already
// decided; each fixes its own formats through setBusFormats and its formats are carried along its
// connections to its neighbours. Runs on the thread that delivers blocks, whenever the caller's
// formats change. All its lists were given their room at start, so a negotiation that succeeds
// allocates nothing of its own; error texts are built only on failure.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/AudioSourceNode.h>

#include <algorithm>
#include <limits>
#include <string>

namespace zentrova {

namespace {

using Role = AudioGraphRunNode::Role;

constexpr uint32_t NO_VERTEX = std::numeric_limits<uint32_t>::max();

// A node's setBusFormats that throws has refused.
template <typename Call> bool agrees(Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return false;
    }
}

// A failed negotiation's error. A failure that persists is met again on every block, and only
// some of those are logged: the text is built only for them.
template <typename Text> Error failure(const AudioGraphProcessingState& p, Text&& text) {
    return p.describeNegotiationFailures ? Error{ text() } : Error{};
}

Error mismatch(const AudioGraphProcessingState& p, const AudioGraphNodeConnection& connection) {
    return failure(p, [&] {
        return "Source and destination bus formats do not match for connection: " +
               p.runNodes[connection.sourceVertex].node->getDisplayName() + " -> " +
               p.runNodes[connection.destinationVertex].node->getDisplayName();
    });
}

} // namespace

Result<void> AudioGraph::setAudioFormatForAllNodes(AudioBusFormatList& inputFormats,
                                                   AudioBusFormatList& outputFormats) {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    if (Logger::isEnabled(LogLevel::Trace))
        Logger::trace("[AudioGraph] setAudioFormatForAllNodes");

    // Nothing of an earlier negotiation survives: every format goes back to unset in one sweep
    // over the array that holds them all, and the candidate sets start as start worked them out
    // for unset formats. The built-in nodes are filed too and taken out below; the other nodes'
    // fits do not depend on the built-in nodes' formats.
    std::fill(p.busFormats.begin(), p.busFormats.end(), AudioBusFormat());
    p.negotiationOrder.clear();
    p.pending.assign(p.plans.initialPending);
    for (int rule = 0; rule < 4; ++rule)
        p.fitsRule[rule].assign(p.plans.initialFitsRule[rule]);
    // Each node's connection lists and each connection's links to the formats at its two ends
    // depend on the structure alone, which cannot change while the graph runs: start made them.
    p.connectionsListed = true;

    // The caller's formats onto the built-in nodes (each list keeps its own size).
    if (p.inputState->hasConnectedOutputBuses() && p.inputState->outputFormats)
        *p.inputState->outputFormats = inputFormats;
    if (p.outputState->hasConnectedInputBuses() && p.outputState->inputFormats)
        *p.outputState->inputFormats = outputFormats;

    const auto takeFirst = [&](uint32_t vertex) {
        if (!p.pending.contains(vertex))
            return;
        withdrawNegotiationVertex(vertex);
        p.negotiationOrder.push_back(vertex);
    };
    if (p.inputState->hasConnectedOutputBuses())
        takeFirst(g.nodeIndices.at(&g.inputNode));
    if (p.outputState->hasConnectedInputBuses())
        takeFirst(g.nodeIndices.at(&g.outputNode));
    if (p.negotiationOrder.empty())
        return {};

    for (size_t i = 0;;) {
        AudioGraphRunNode& node = p.runNodes[p.negotiationOrder[i]];
        const Result<void> result = setAudioFormatForNode(node);
        if (result.isError()) {
            p.refusingVertex = p.negotiationOrder[i];
            return failure(p, [&] {
                return "Could not set audio format for node '" + node.node->getDisplayName() +
                       "': " + result.error().message;
            });
        }
        // A visit changes the formats of this node's neighbours only (through its connections):
        // theirs are the only fits to work out again. Their own pending neighbours are the
        // likeliest visits after theirs: their node objects are asked for now.
        for (const AudioGraphNodeConnection* connection : node.state->inputConnections)
            if (p.pending.contains(connection->sourceVertex)) {
                classifyNegotiationVertex(connection->sourceVertex);
                prefetchPendingNeighbours(connection->sourceVertex);
            }
        for (const AudioGraphNodeConnection* connection : node.state->outputConnections)
            if (p.pending.contains(connection->destinationVertex)) {
                classifyNegotiationVertex(connection->destinationVertex);
                prefetchPendingNeighbours(connection->destinationVertex);
            }
        ++i;
        if (i < p.negotiationOrder.size())
            continue;
        const uint32_t next = chooseNextNegotiationVertex();
        // Nodes no rule reaches keep the formats that reached them and are checked when buffers
        // are prepared.
        if (next == NO_VERTEX)
            return {};
        withdrawNegotiationVertex(next);
        p.negotiationOrder.push_back(next);
    }
}

uint32_t AudioGraph::chooseNextNegotiationVertex() const noexcept {
    for (const VertexSet& candidates : impl_->processing.fitsRule) {
        const uint32_t vertex = candidates.first();
        if (vertex != VertexSet::NONE)
            return vertex;
    }
    return NO_VERTEX;
}

void AudioGraph::classifyNegotiationVertex(uint32_t vertex) noexcept {
    AudioGraphProcessingState& p = impl_->processing;
    const AudioGraphRunNode& node = p.runNodes[vertex];
    const AudioGraphNodeState& state = *node.state;
    const bool inSet = state.getIsInputFormatSet();
    const bool outSet = state.getIsOutputFormatSet();
    const bool inPartly = state.getIsInputFormatPartlySet();
    const bool outPartly = state.getIsOutputFormatPartlySet();
    const bool fits[4] = {
        inSet && outSet,
        node.role != Role::Source && inSet && !outSet,
        node.role != Role::Sink && outSet && !inSet,
        !(node.role == Role::Sink && !inPartly) && !(node.role == Role::Source && !outPartly) &&
            (inPartly || outPartly),
    };
    for (int rule = 0; rule < 4; ++rule) {
        if (fits[rule])
            p.fitsRule[rule].insert(vertex);
        else
            p.fitsRule[rule].erase(vertex);
    }
}

void AudioGraph::prefetchPendingNeighbours(uint32_t vertex) const noexcept {
    const AudioGraphProcessingState& p = impl_->processing;
    const AudioGraphNodeState& state = *p.runNodes[vertex].state;
    for (const AudioGraphNodeConnection* connection : state.inputConnections)
        if (p.pending.contains(connection->sourceVertex))
            prefetchNodeObject(p.runNodes[connection->sourceVertex].node);
    for (const AudioGraphNodeConnection* connection : state.outputConnections)
        if (p.pending.contains(connection->destinationVertex))
            prefetchNodeObject(p.runNodes[connection->destinationVertex].node);
}

void AudioGraph::withdrawNegotiationVertex(uint32_t vertex) noexcept {
    AudioGraphProcessingState& p = impl_->processing;
    p.pending.erase(vertex);
    for (VertexSet& candidates : p.fitsRule)
        candidates.erase(vertex);
}

Result<void> AudioGraph::setAudioFormatForNode(AudioGraphRunNode& node) {
    AudioGraphProcessingState& p = impl_->processing;
    AudioGraphNodeState& state = *node.state;
    AudioBusFormatList& inputs = state.inputFormats ? static_cast<AudioBusFormatList&>(*state.inputFormats)
                                                    : static_cast<AudioBusFormatList&>(p.noFormats);
    AudioBusFormatList& outputs = state.outputFormats ? static_cast<AudioBusFormatList&>(*state.outputFormats)
                                                      : static_cast<AudioBusFormatList&>(p.noFormats);
    switch (node.role) {
    case Role::Source:
        if (state.outputFormats) {
            if (!agrees([&] { return node.source->setBusFormats(outputs); }))
                return failure(p, [&] {
                    return "Could not set bus formats for source node: " + node.node->getDisplayName() +
                           " output bus formats: " + outputs.toString();
                });
            if (!outputs.isSet())
                return failure(p, [] { return std::string("Node did not set output bus format."); });
        }
        break;
    case Role::Processor:
        if (!agrees([&] { return node.processor->setBusFormats(inputs, outputs); }))
            return failure(p, [&] {
                return "Could not set bus formats for processor node: " + node.node->getDisplayName() +
                       " input bus formats: " + inputs.toString() + " output bus formats: " + outputs.toString();
            });
        if (!inputs.isSet())
            return failure(p, [] { return std::string("Node did not set input bus format."); });
        if (!outputs.isSet())
            return failure(p, [] { return std::string("Node did not set output bus format."); });
        break;
    case Role::Sink:
        if (state.inputFormats) {
            if (!agrees([&] { return node.sink->setBusFormats(inputs); }))
                return failure(p, [&] {
                    return "Could not set bus formats for sink node: " + node.node->getDisplayName() +
                           " input bus formats: " + inputs.toString();
                });
            if (!inputs.isSet())
                return failure(p, [] { return std::string("Node did not set input bus format."); });
        }
        break;
    case Role::Other:
        break;
    }

    for (AudioGraphNodeConnection* connection : state.inputConnections) {
        if (connection->sourceFormat == nullptr || connection->destinationFormat == nullptr)
            continue;
        if (connection->sourceFormat->isSet()) {
            if (*connection->sourceFormat != *connection->destinationFormat)
                return mismatch(p, *connection);
        } else {
            *connection->sourceFormat = *connection->destinationFormat;
        }
    }
    for (AudioGraphNodeConnection* connection : state.outputConnections) {
        if (connection->sourceFormat == nullptr || connection->destinationFormat == nullptr)
            continue;
        if (connection->destinationFormat->isSet()) {
            if (*connection->destinationFormat != *connection->sourceFormat)
                return mismatch(p, *connection);
        } else {
            *connection->destinationFormat = *connection->sourceFormat;
        }
    }
    return {};
}

} // namespace zentrova
