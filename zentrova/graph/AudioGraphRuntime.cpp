// The running side of AudioGraph, control-thread half: the fixed-rate resampler, start and stop,
// the execution order and the run states that blocks use. Blocks are in AudioGraphProcessing.cpp,
// format negotiation in AudioGraphNegotiation.cpp.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

AudioGraphRunNode describe(AudioNode* node, uint32_t vertex, AudioGraphNodeState* state) {
    AudioGraphRunNode run;
    run.node = node;
    run.vertex = vertex;
    run.state = state;
    if (auto* source = dynamic_cast<AudioSourceNode*>(node)) {
        run.source = source;
        run.role = AudioGraphRunNode::Role::Source;
    } else if (auto* processor = dynamic_cast<AudioProcessorNode*>(node)) {
        run.processor = processor;
        auto* single = dynamic_cast<SingleBusAudioProcessorNode*>(processor);
        if (single != nullptr && state->inputBuses && state->outputBuses) {
            run.singleBus = single;
            run.singleInput = &state->inputBuses->getBus(0);
            run.singleOutput = &state->outputBuses->getBus(0);
        }
        run.role = AudioGraphRunNode::Role::Processor;
    } else if (auto* sink = dynamic_cast<AudioSinkNode*>(node)) {
        run.sink = sink;
        run.role = AudioGraphRunNode::Role::Sink;
    }
    return run;
}

// The samples of a pool of `buffers` blocks of channels x frames floats; a count too large for 64
// bits is the largest, which no limit admits.
uint64_t bufferPoolBytes(uint32_t buffers, uint32_t channels, uint32_t frames) {
    uint64_t bytes = uint64_t(channels) * frames * sizeof(float);
    return __builtin_mul_overflow(bytes, uint64_t(buffers), &bytes) ? UINT64_MAX : bytes;
}

} // namespace

void AudioGraph::initialiseRuntime() {
    const AudioGraphSettings& settings = impl_->settings;
    if (settings.sampleRate == 0)
        return;
    std::unique_ptr<AudioGraphResampler> resampler;
    try {
        resampler = std::make_unique<AudioGraphResampler>(
            static_cast<int32_t>(settings.sampleRate), static_cast<int32_t>(settings.bufferSize),
            settings.maxNumberOfChannels, settings.maxNumberOfFrames);
    } catch (const std::bad_alloc&) {
        // Sized by the configuration, which takes any count: without a buffered-audio limit to
        // refuse it first, the system's refusal is said in the settings' words.
        const std::string message =
            "Could not configure audio graph: the memory for its resampler of " +
            std::to_string(settings.maxNumberOfChannels) + " channels (maxNumberOfChannels) and blocks of " +
            std::to_string(settings.bufferSize) + " frames (bufferSize) and up to " +
            std::to_string(settings.maxNumberOfFrames) + " frames (maxNumberOfFrames) could not be allocated";
        Logger::error("[AudioGraph] " + message);
        throw std::runtime_error(message);
    }
    resampler->setProcessCallback(
        [this](AudioBusList& inputs, AudioBusList& outputs) { return processInternal(inputs, outputs); });
    impl_->processing.resampler = std::move(resampler);
}

void AudioGraph::shutdownRuntime() {
    impl_->running.exchange(false);
    returnAllAudioBuffers();
    resetNodeStates();
}

Result<void> AudioGraph::start() {
    return start(0, 0);
}

Result<void> AudioGraph::start(uint32_t sampleRate, uint32_t framesPerBlock) {
    Logger::debug("[AudioGraph] start");
    if (impl_->running.load())
        return Error{ "Could not start audio graph because it is already running." };
    try {
        buildRunState();
    } catch (const std::bad_alloc&) {
        // Sized by the configuration, which takes any count: without a buffered-audio limit to
        // refuse it first, the system's refusal is said in the settings' words.
        resetNodeStates();
        const std::string why = "the memory for its buffers of " + std::to_string(impl_->settings.maxNumberOfChannels) +
                                " channels (maxNumberOfChannels) and " +
                                std::to_string(impl_->settings.maxNumberOfFrames) +
                                " frames (maxNumberOfFrames) could not be allocated";
        Logger::error("[AudioGraph] Could not start audio graph: " + why);
        return Error{"Could not start audio graph: " + why};
    } catch (const std::exception& e) {
        resetNodeStates();
        Logger::error(std::string("[AudioGraph] Could not start audio graph: ") + e.what());
        return Error{ std::string("Could not start audio graph: ") + e.what() };
    }
    // A graph at a rate of its own knows its blocks now, as does an owner that says what it will
    // deliver: what the nodes need for them is reserved before anything runs, so that a limit
    // refuses the start rather than a running node.
    const AudioGraphSettings& settings = impl_->settings;
    if (settings.sampleRate != 0) {
        sampleRate = settings.sampleRate;
        framesPerBlock = settings.bufferSize;
    }
    if (sampleRate != 0 && framesPerBlock != 0) {
        for (AudioNode* node : impl_->audioNodes) {
            const Result<void> reserved = node->reserveForBlocks(sampleRate, framesPerBlock);
            if (reserved.isError()) {
                resetNodeStates();
                Logger::error("[AudioGraph] Could not start audio graph: " + reserved.error().message);
                return Error{"Could not start audio graph: " + reserved.error().message};
            }
        }
    }
    AudioGraphProcessingState& p = impl_->processing;
    p.streak.ended();
    p.refusingVertex = UINT32_MAX;
    // Publishes everything buildRunState wrote to the thread that delivers blocks.
    impl_->running.exchange(true);
    for (AudioNode* node : impl_->audioNodes)
        node->onGraphStart();
    return {};
}

Result<void> AudioGraph::stop() {
    Logger::debug("[AudioGraph] stop");
    if (!impl_->running.load())
        return Error{ "[AudioGraph] Could not stop audio graph because it is not running." };
    impl_->running.exchange(false);
    for (AudioNode* node : impl_->audioNodes)
        node->onGraphStop();
    returnAllAudioBuffers();
    resetNodeStates();
    return {};
}

bool AudioGraph::isRunning() const {
    return impl_->running.load();
}

const std::vector<uint32_t>& AudioGraph::getExecutionOrder() const {
    return impl_->processing.executionOrder;
}

const std::vector<uint32_t>& AudioGraph::getNegotiationOrder() const {
    return impl_->processing.negotiationOrder;
}

void AudioGraph::buildRunState() {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    // Forgets every plan (the first block negotiates, whatever the caller's formats): they are
    // worked out again below from the structure as it is now.
    resetNodeStates();
    // Filled, then emptied: the room is not only reserved but backed by memory here, so the
    // first negotiation does not wait for the system to supply its pages.
    p.negotiationOrder.assign(g.nodeIndices.size(), 0);
    p.negotiationOrder.clear();

    uint32_t vertexCount = 0;
    for (const auto& [node, vertex] : g.nodeIndices)
        vertexCount = std::max(vertexCount, vertex + 1);
    p.nodeStates.assign(vertexCount, nullptr);
    p.runNodes.assign(vertexCount, AudioGraphRunNode{});

    // Every node's lists in a few arrays, node after node (see AudioGraphProcessingState).
    size_t inputBuses = 0, outputBuses = 0, lists = 0;
    for (AudioNode* node : g.audioNodes) {
        inputBuses += node->getNumberOfInputs();
        outputBuses += node->getNumberOfOutputs();
        lists += (node->getNumberOfInputs() > 0 ? 1 : 0) + (node->getNumberOfOutputs() > 0 ? 1 : 0);
    }
    p.firstOutputBus = static_cast<uint32_t>(inputBuses);
    p.busFormats.assign(inputBuses + outputBuses, AudioBusFormat());
    p.buses.assign(inputBuses + outputBuses, AudioBus());
    p.busListFormats.assign(inputBuses + outputBuses, AudioBusFormat());
    p.stateStorage.reserve(g.audioNodes.size());
    p.formatLists.reserve(lists);
    p.busLists.reserve(lists);
    size_t nextInput = 0, nextOutput = inputBuses;
    const auto side = [&](size_t& next, uint32_t count, AudioBusFormatSpan*& formats, AudioBusSpan*& buses) {
        if (count == 0)
            return;
        formats = &p.formatLists.emplace_back(p.busFormats.data() + next, count);
        buses = &p.busLists.emplace_back(p.buses.data() + next, p.busListFormats.data() + next, count);
        next += count;
    };
    for (AudioNode* node : g.audioNodes) {
        const uint32_t vertex = g.nodeIndices.at(node);
        AudioGraphNodeState& state = p.stateStorage.emplace_back(node->getNumberOfInputs(), node->getNumberOfOutputs());
        side(nextInput, state.getNumberOfInputBuses(), state.inputFormats, state.inputBuses);
        side(nextOutput, state.getNumberOfOutputBuses(), state.outputFormats, state.outputBuses);
        p.runNodes[vertex] = describe(node, vertex, &state);
        p.nodeStates[vertex] = &state;
    }

    // Every connection on the lists of its two nodes, in connection order, and linked to the
    // formats at its two ends: what each negotiation would otherwise list again. Each node's input
    // list comes just before its output list.
    const auto listed = [&](const AudioGraphNodeConnection& connection) {
        return connection.sourceVertex < vertexCount && connection.destinationVertex < vertexCount &&
               p.nodeStates[connection.sourceVertex] != nullptr && p.nodeStates[connection.destinationVertex] != nullptr;
    };
    std::vector<uint32_t> ending(vertexCount, 0), starting(vertexCount, 0);
    for (const AudioGraphNodeConnection& connection : g.connections) {
        if (!listed(connection))
            continue;
        ++ending[connection.destinationVertex];
        ++starting[connection.sourceVertex];
    }
    std::vector<uint32_t> nextEnding(vertexCount, 0), nextStarting(vertexCount, 0);
    uint32_t listEntries = 0;
    for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) {
        nextEnding[vertex] = listEntries;
        nextStarting[vertex] = listEntries + ending[vertex];
        listEntries += ending[vertex] + starting[vertex];
    }
    p.connectionLists.assign(listEntries, nullptr);
    for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) {
        if (AudioGraphNodeState* state = p.nodeStates[vertex]) {
            state->inputConnections = {p.connectionLists.data() + nextEnding[vertex], ending[vertex]};
            state->outputConnections = {p.connectionLists.data() + nextStarting[vertex], starting[vertex]};
        }
    }
    p.connectionsListed = false;
    for (AudioGraphNodeConnection& connection : g.connections) {
        connection.sourceFormat = nullptr;
        connection.destinationFormat = nullptr;
        if (!listed(connection))
            continue;
        AudioGraphNodeState* source = p.nodeStates[connection.sourceVertex];
        AudioGraphNodeState* destination = p.nodeStates[connection.destinationVertex];
        p.connectionLists[nextStarting[connection.sourceVertex]++] = &connection;
        p.connectionLists[nextEnding[connection.destinationVertex]++] = &connection;
        if (connection.sourceBusIndex < source->getNumberOfOutputBuses() &&
            connection.destinationBusIndex < destination->getNumberOfInputBuses()) {
            connection.sourceFormat = &source->outputFormats->getBusFormat(connection.sourceBusIndex);
            connection.destinationFormat = &destination->inputFormats->getBusFormat(connection.destinationBusIndex);
        }
    }
    p.inputState = p.nodeStates[g.nodeIndices.at(&g.inputNode)];
    p.outputState = p.nodeStates[g.nodeIndices.at(&g.outputNode)];

    p.executionOrder = createNodeExecutionOrder();
    p.schedule.clear();
    for (uint32_t vertex : p.executionOrder)
        p.schedule.push_back(&p.runNodes[vertex]);
    p.scheduledAscending = p.executionOrder;
    std::sort(p.scheduledAscending.begin(), p.scheduledAscending.end());
    BlockPlans& plans = p.plans;
    p.pending.reserve(vertexCount);
    plans.initialPending.reserve(vertexCount);
    for (int rule = 0; rule < 4; ++rule) {
        p.fitsRule[rule].reserve(vertexCount);
        plans.initialFitsRule[rule].reserve(vertexCount);
    }
    // Every format is unset here, as at the start of every negotiation: file the nodes as each
    // negotiation begins, once.
    for (uint32_t vertex : p.scheduledAscending) {
        p.pending.insert(vertex);
        classifyNegotiationVertex(vertex);
    }
    plans.initialPending.assign(p.pending);
    for (int rule = 0; rule < 4; ++rule)
        plans.initialFitsRule[rule].assign(p.fitsRule[rule]);

    // Buffer preparation runs on the audio thread: everything it fills is sized here.
    plans.outputEntryBase.assign(vertexCount, 0);
    uint32_t outputEntries = 0;
    for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) {
        plans.outputEntryBase[vertex] = outputEntries;
        if (p.nodeStates[vertex])
            outputEntries += p.nodeStates[vertex]->getNumberOfOutputBuses();
    }
    planBufferUse();
    plans.scaledViews.assign(std::count_if(plans.outputScaledView.begin(), plans.outputScaledView.end(),
                                           [](uint32_t view) { return view != BlockPlans::NO_SLOT; }),
                             ScaledView{});
    // Backed here as well (see negotiationOrder above).
    p.busViews.clear();
    p.busViews.resize(g.connections.size(), AudioBuffer<float>(0, 0, false, 0, static_cast<float**>(nullptr)));
    p.busViews.clear();
    p.takenBuffers.assign(plans.bufferSlots, nullptr);
    p.takenBuffers.clear();

    // The old pool goes first, so that two pools never coexist. Blocks of the graph's buffer size
    // find their pages ready; only longer ones have the rest backed when they first reach it.
    p.bufferPool.reset();
    p.heldPool = ResourceLimits::BufferedAudio();
    p.heldPool = ResourceLimits::BufferedAudio(
        bufferPoolBytes(plans.bufferSlots, g.settings.maxNumberOfChannels, g.settings.maxNumberOfFrames),
        "An audio graph's buffer pool of " + std::to_string(plans.bufferSlots) + " buffers of " +
            std::to_string(g.settings.maxNumberOfChannels) + " channels and " +
            std::to_string(g.settings.maxNumberOfFrames) + " frames");
    p.bufferPool = std::make_unique<AudioBufferPool<float>>(
        plans.bufferSlots, g.settings.maxNumberOfChannels, g.settings.maxNumberOfFrames,
        std::min(g.settings.bufferSize, g.settings.maxNumberOfFrames));

    const uint32_t inCount = isInputNodeConnected() ? g.inputNode.getNumberOfOutputs() : 0;
    const uint32_t outCount = isOutputNodeConnected() ? g.outputNode.getNumberOfInputs() : 0;
    plans.inputBusFormats = std::make_unique<AudioBusFormatVector>(inCount);
    plans.outputBusFormats = std::make_unique<AudioBusFormatVector>(outCount);
    if (p.resampler)
        p.resampler->setNumberOfBuses(inCount, outCount);
}

void AudioGraph::planBufferUse() {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    BlockPlans& plans = p.plans;
    constexpr uint32_t NO_SLOT = BlockPlans::NO_SLOT;
    const auto vertexCount = static_cast<uint32_t>(p.nodeStates.size());
    uint32_t outputEntries = 0;
    for (uint32_t vertex = 0; vertex < vertexCount; ++vertex)
        if (p.nodeStates[vertex])
            outputEntries = plans.outputEntryBase[vertex] + p.nodeStates[vertex]->getNumberOfOutputBuses();
    plans.outputSlot.assign(outputEntries, NO_SLOT);
    plans.bufferSlots = 0;

    // The connections the negotiation lists for each node (both ends audio nodes), as compact
    // lists by destination in connection order; and which output buses feed anything.
    const auto hasState = [&](uint32_t vertex) { return vertex < vertexCount && p.nodeStates[vertex] != nullptr; };
    std::vector<uint32_t> firstInput(vertexCount + 1, 0);
    std::vector<char> connected(outputEntries, 0);
    for (const AudioGraphNodeConnection& connection : g.connections) {
        if (!hasState(connection.sourceVertex) || !hasState(connection.destinationVertex))
            continue;
        ++firstInput[connection.destinationVertex + 1];
        if (connection.sourceBusIndex < p.nodeStates[connection.sourceVertex]->getNumberOfOutputBuses())
            connected[plans.outputEntryBase[connection.sourceVertex] + connection.sourceBusIndex] = 1;
    }
    for (uint32_t vertex = 0; vertex < vertexCount; ++vertex)
        firstInput[vertex + 1] += firstInput[vertex];
    std::vector<uint32_t> inputEntries(firstInput[vertexCount]);
    {
        std::vector<uint32_t> filled(firstInput.begin(), firstInput.end() - 1);
        for (const AudioGraphNodeConnection& connection : g.connections) {
            if (!hasState(connection.sourceVertex) || !hasState(connection.destinationVertex))
                continue;
            inputEntries[filled[connection.destinationVertex]++] =
                plans.outputEntryBase[connection.sourceVertex] + connection.sourceBusIndex;
        }
    }
    const auto readsInputs = [&](const AudioGraphRunNode& node) {
        return node.role != AudioGraphRunNode::Role::Source && node.state->inputBuses != nullptr;
    };

    // How long each output is read: until the last node reading it has run. An output nobody
    // reads is free once its own node has run.
    const auto scheduled = static_cast<uint32_t>(p.schedule.size());
    std::vector<uint32_t> lastReader(outputEntries, 0);
    for (uint32_t position = 0; position < scheduled; ++position) {
        const AudioGraphRunNode& node = *p.schedule[position];
        for (uint32_t i = 0; i < node.state->getNumberOfOutputBuses(); ++i)
            lastReader[plans.outputEntryBase[node.vertex] + i] = position;
    }
    for (uint32_t position = 0; position < scheduled; ++position) {
        const AudioGraphRunNode& node = *p.schedule[position];
        if (!readsInputs(node))
            continue;
        for (uint32_t k = firstInput[node.vertex]; k < firstInput[node.vertex + 1]; ++k)
            if (inputEntries[k] < outputEntries)
                lastReader[inputEntries[k]] = std::max(lastReader[inputEntries[k]], position);
    }

    // A node whose outputs repeat its input gives them its input 0's buffer when that input is
    // connected: the buffer then stays in use until the last reader of those outputs has run.
    // Walked from the end, so that a later such node's readers count for an earlier one feeding it.
    //
    // A node that may hand output 0 on as a scaled view of input 0 is given a view where every
    // reader of that output takes such views: its input 0's buffer then stays unchanged until the
    // last of those readers has run, as they may read it in the output's place. The output keeps a
    // buffer of its own for the blocks it writes.
    const auto readersTakeScaledViews = [&](const AudioGraphRunNode& node) {
        for (const AudioGraphNodeConnection* connection : node.state->outputConnections) {
            if (connection->sourceBusIndex != 0)
                continue;
            if (!hasState(connection->destinationVertex))
                return false;
            const AudioGraphRunNode& reader = p.runNodes[connection->destinationVertex];
            if (reader.role != AudioGraphRunNode::Role::Processor || !reader.processor->readsScaledViews())
                return false;
        }
        return true;
    };
    std::vector<uint32_t> sharedInputEntry(vertexCount, NO_SLOT);
    std::vector<uint32_t> carriedFrom(outputEntries, NO_SLOT);
    std::vector<uint32_t> scaledFrom(outputEntries, NO_SLOT);
    plans.outputScaledView.assign(outputEntries, NO_SLOT);
    uint32_t scaledViews = 0;
    for (uint32_t position = scheduled; position-- > 0;) {
        const AudioGraphRunNode& node = *p.schedule[position];
        if (node.role != AudioGraphRunNode::Role::Processor || !readsInputs(node) || !node.state->outputBuses)
            continue;
        const bool repeats = node.processor->outputsRepeatInput();
        if (!repeats && !node.processor->outputMayScaleInput())
            continue;
        uint32_t input = NO_SLOT;
        for (const AudioGraphNodeConnection* connection : node.state->inputConnections)
            if (connection->destinationBusIndex == 0 && hasState(connection->sourceVertex) &&
                connection->sourceBusIndex < p.nodeStates[connection->sourceVertex]->getNumberOfOutputBuses())
                input = plans.outputEntryBase[connection->sourceVertex] + connection->sourceBusIndex;
        if (input == NO_SLOT)
            continue;
        const uint32_t base = plans.outputEntryBase[node.vertex];
        if (!repeats) {
            if (node.state->getNumberOfOutputBuses() == 0 || !connected[base] || !readersTakeScaledViews(node))
                continue;
            lastReader[input] = std::max(lastReader[input], lastReader[base]);
            scaledFrom[base] = input;
            plans.outputScaledView[base] = scaledViews++;
            continue;
        }
        sharedInputEntry[node.vertex] = input;
        for (uint32_t i = 0; i < node.state->getNumberOfOutputBuses(); ++i) {
            if (!connected[base + i])
                continue;
            lastReader[input] = std::max(lastReader[input], lastReader[base + i]);
            carriedFrom[base + i] = input;
        }
    }

    // Outputs take a buffer whose last reader has run, else a new one. Buffers are handed on only
    // after a node's inputs are assigned and before any of them is released, so an output never
    // shares samples with an input of its own node.
    std::vector<uint32_t> holding(outputEntries, NO_SLOT);
    std::vector<uint32_t> free;
    const auto releaseEntry = [&](uint32_t entry, uint32_t position) {
        // An output that carries an input's buffer hands the question on to that input.
        while (entry < outputEntries && carriedFrom[entry] != NO_SLOT)
            entry = carriedFrom[entry];
        if (entry >= outputEntries || lastReader[entry] != position ||
            holding[entry] == NO_SLOT)
            return;
        free.push_back(holding[entry]);
        holding[entry] = NO_SLOT;
    };
    // An output that may be a scaled view is read through its node's input as well.
    const auto release = [&](uint32_t entry, uint32_t position) {
        releaseEntry(entry, position);
        if (entry < outputEntries && scaledFrom[entry] != NO_SLOT)
            releaseEntry(scaledFrom[entry], position);
    };
    for (uint32_t position = 0; position < scheduled; ++position) {
        const AudioGraphRunNode& node = *p.schedule[position];
        const uint32_t base = plans.outputEntryBase[node.vertex];
        const uint32_t outputs = node.state->getNumberOfOutputBuses();
        if (node.role != AudioGraphRunNode::Role::Sink && node.state->outputBuses) {
            const bool writes = node.role != AudioGraphRunNode::Role::Other;
            const bool sharesInput = sharedInputEntry[node.vertex] != NO_SLOT;
            for (uint32_t i = 0; i < outputs; ++i) {
                if (!connected[base + i])
                    continue;
                if (sharesInput) {
                    plans.outputSlot[base + i] = BlockPlans::SHARED_INPUT;
                    continue;
                }
                uint32_t slot = 0;
                if (writes && !free.empty()) {
                    slot = free.back();
                    free.pop_back();
                } else {
                    slot = plans.bufferSlots++;
                }
                plans.outputSlot[base + i] = slot;
                // A node that never writes keeps its silent buffer to itself.
                if (writes)
                    holding[base + i] = slot;
            }
        }
        if (readsInputs(node))
            for (uint32_t k = firstInput[node.vertex]; k < firstInput[node.vertex + 1]; ++k)
                release(inputEntries[k], position);
        for (uint32_t i = 0; i < outputs; ++i)
            release(base + i, position);
    }

    plans.blockSchedule.clear();
    for (AudioGraphRunNode* node : p.schedule)
        if (node->role != AudioGraphRunNode::Role::Other &&
            sharedInputEntry[node->vertex] == NO_SLOT)
            plans.blockSchedule.push_back(node);
}

void AudioGraph::resetNodeStates() {
    AudioGraphProcessingState& p = impl_->processing;
    // The plans name the run nodes and the buffers about to go.
    p.plans.forget(BlockPlans::Change::Structure);
    p.schedule.clear();
    p.runNodes.clear();
    p.nodeStates.clear();
    p.stateStorage.clear();
    p.formatLists.clear();
    p.busLists.clear();
    p.busFormats.clear();
    p.buses.clear();
    p.busListFormats.clear();
    p.connectionLists.clear();
    p.inputState = nullptr;
    p.outputState = nullptr;
}

std::vector<uint32_t> AudioGraph::createNodeExecutionOrder() {
    Impl& g = *impl_;
    const uint32_t inputVertex = g.nodeIndices.at(&g.inputNode);
    const uint32_t outputVertex = g.nodeIndices.at(&g.outputNode);
    uint32_t vertexCount = 0;
    for (const auto& [node, vertex] : g.nodeIndices)
        vertexCount = std::max(vertexCount, vertex + 1);

    // Whether a vertex is joined to the graph's input or output does not change while ordering:
    // two walks answer it for every vertex.
    std::vector<char> joinedToInput, joinedToOutput;
    g.graph.findUndirectedReach(inputVertex, joinedToInput);
    g.graph.findUndirectedReach(outputVertex, joinedToOutput);
    auto joined = [](const std::vector<char>& reach, uint32_t v) { return v < reach.size() && reach[v] != 0; };

    std::vector<uint32_t> order;
    std::vector<char> settled(vertexCount, 0);
    size_t settledCount = 0;
    while (settledCount < g.audioNodes.size()) {
        const size_t settledBefore = settledCount;
        for (AudioNode* node : g.audioNodes) {
            const uint32_t vertex = g.nodeIndices.at(node);
            if (settled[vertex])
                continue;
            // The graph answers into one shared list: copy before asking again.
            const std::vector<uint32_t> inNodes = g.graph.getInNodes(vertex);
            const bool hasOutNodes = g.graph.hasOutNodes(vertex);
            bool run = false;
            bool settle = false;
            if (inNodes.empty() && !hasOutNodes) {
                settle = true;
            } else if (!joined(joinedToInput, vertex) && !joined(joinedToOutput, vertex)) {
                settle = true;
            } else if (std::all_of(inNodes.begin(), inNodes.end(),
                                   [&](uint32_t in) { return in < vertexCount && settled[in]; })) {
                settle = run = true;
            }
            if (settle) {
                settled[vertex] = 1;
                ++settledCount;
            }
            if (run)
                order.push_back(vertex);
        }
        // Bus connections never form a cycle, so every pass settles a node; should one ever not,
        // the nodes left over are not scheduled rather than waited for forever.
        if (settledCount == settledBefore) {
            Logger::error("[AudioGraph] Could not order every node: the bus connections form a cycle.");
            break;
        }
    }
    return order;
}

} // namespace zentrova
