// The running side of AudioGraph, block half: one block from the caller's buses through the
// scheduled nodes, buffer preparation after a format change, and taking buffers back. Everything
// here runs on the thread that delivers blocks. In the steady state (the caller's buffers and
// formats as in the previous block) a block only compares the caller's buses with what the last
// block saw and walks the schedule built at start: no allocation, no lookup, no text unless trace
// logging is on.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/AudioGraphNodeConnection.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/graph/CallerBuses.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zentrova {

namespace {

bool traceEnabled() noexcept {
    return Logger::isEnabled(LogLevel::Trace);
}

// Every caller output bus that carries a buffer gets silence. The caller may hand buffers of any
// layout (an in-place real-time engine hands its input buffer back as output): the graph's
// failure must never let the input through to the output.
void silenceCallerOutputs(AudioBusList& outputs) noexcept {
    for (unsigned i = 0; i < outputs.getNumberOfBuses(); ++i)
        if (AudioBuffer<float>* buffer = outputs.getBus(i).getBuffer())
            clearCallerBuffer(*buffer);
}

// Whether the caller's formats differ from the stored ones on the buses the graph uses: one stored
// entry per bus of a connected built-in node, none for an unconnected one. A caller bus the graph
// neither reads nor writes changes nothing, and a missing one counts as unset, as the negotiation
// sees it; every node's per-negotiation state (a meter's window, a glide) then survives a caller
// that hands buses to an edge with no connection.
bool callerFormatsChanged(const AudioBusFormatVector& stored, const AudioBusList& caller, unsigned callerCount,
                          const AudioBus* firstBus) noexcept {
    // Each bus's format read straight from the bus: what the list's format list would copy out.
    // Bus 0 comes looked up already (`firstBus`, null when the caller has none).
    const unsigned storedCount = stored.getNumberOfBuses();
    for (unsigned i = 0; i < storedCount; ++i) {
        const AudioBus* bus = i == 0 ? firstBus : (i < callerCount ? &caller.getBus(i) : nullptr);
        if (stored.getBusFormat(i) != (bus != nullptr ? bus->getFormat() : AudioBusFormat()))
            return true;
    }
    return false;
}

void storeCallerFormats(AudioBusFormatVector& stored, const AudioBusFormatList& caller) noexcept {
    for (unsigned i = 0; i < stored.getNumberOfBuses(); ++i)
        stored.getBusFormat(i) = i < caller.getNumberOfBuses() ? caller.getBusFormat(i) : AudioBusFormat();
}

// The view feeding the graph's output bus 0, if its node writes all of it every block into a view
// of its own and nothing else reads it; else null.
AudioBuffer<float>* findLendableOutput(const AudioGraphProcessingState& p) noexcept {
    for (const AudioGraphNodeConnection* connection : p.outputState->inputConnections) {
        if (connection->destinationBusIndex != 0)
            continue;
        const AudioGraphRunNode& source = p.runNodes[connection->sourceVertex];
        if (source.singleBus == nullptr || !source.singleBus->writesWholeOutput() || source.singleOutput == nullptr)
            return nullptr;
        const uint32_t slot =
            p.plans.outputSlot[p.plans.outputEntryBase[connection->sourceVertex] + connection->sourceBusIndex];
        if (slot == BlockPlans::NO_SLOT || slot == BlockPlans::SHARED_INPUT)
            return nullptr;
        unsigned readers = 0;
        for (const AudioGraphNodeConnection* out : source.state->outputConnections)
            readers += out->sourceBusIndex == connection->sourceBusIndex ? 1u : 0u;
        if (readers != 1)
            return nullptr;
        return source.state->outputBuses->getBus(connection->sourceBusIndex).getBuffer();
    }
    return nullptr;
}

// Logging may allocate and, in theory, throw; a block must not.
template <typename BuildText> void logError(BuildText&& build) noexcept {
    try {
        Logger::error(build());
    } catch (...) {
    }
}

template <typename BuildText> void logTrace(BuildText&& build) noexcept {
    if (!traceEnabled())
        return;
    try {
        Logger::trace(build());
    } catch (...) {
    }
}

// Puts the cause of a block the graph cannot process where other threads read it (takeBlockFailure),
// unless a cause not yet taken is there: the first of a streak is the one that explains it.
template <typename BuildText> void tellBlockFailure(AudioGraph::Impl& g, BuildText&& build) noexcept {
    if (g.failureSlot.load(std::memory_order_acquire) != AudioGraph::Impl::Empty)
        return;
    try {
        const std::string text = build();
        const size_t length = std::min(text.size(), sizeof g.failureText - 1);
        std::memcpy(g.failureText, text.data(), length);
        g.failureText[length] = '\0';
    } catch (...) {
        std::strcpy(g.failureText, "unknown failure");
    }
    g.failureSlot.store(AudioGraph::Impl::Full, std::memory_order_release);
}

// A block the graph cannot process: counted for other threads to see, and silent (the real-time
// engine processes in place, so an output left alone would play the input).
bool failBlock(AudioGraph::Impl& g, AudioBusList& outputs) noexcept {
    g.failedBlocks.fetch_add(1, std::memory_order_release);
    silenceCallerOutputs(outputs);
    return false;
}

// Why a negotiation failed, in words a caller can act on: a bus count the block does not match,
// else the refusing node in its own words (`refusal`, its first error line), else the error.
std::string negotiationFailureCause(AudioGraph::Impl& g, const AudioBusList& inputs, const AudioBusList& outputs,
                                    const Error& error, std::string refusal) {
    const AudioGraphProcessingState& p = g.processing;
    const uint32_t graphInputs = g.inputNode.getNumberOfOutputs();
    const uint32_t graphOutputs = g.outputNode.getNumberOfInputs();
    if (p.inputState->hasConnectedOutputBuses() && inputs.getNumberOfBuses() != graphInputs)
        return "the graph has " + std::to_string(graphInputs) + " input buses, the block " +
               std::to_string(inputs.getNumberOfBuses());
    if (p.outputState->hasConnectedInputBuses() && outputs.getNumberOfBuses() != graphOutputs)
        return "the graph has " + std::to_string(graphOutputs) + " output buses, the block " +
               std::to_string(outputs.getNumberOfBuses());
    // The refusing node's own words, without their "[Component] " prefix.
    if (!refusal.empty() && refusal.front() == '[' && refusal.find("] ") != std::string::npos)
        refusal.erase(0, refusal.find("] ") + 2);
    if (p.refusingVertex == UINT32_MAX || refusal.empty())
        return error.message;
    return "node '" + p.runNodes[p.refusingVertex].node->getDisplayName() +
           "' refused the formats it was given: " + refusal;
}

// One negotiation, `negotiate` doing it, within the streak of failures it may open or end (see
// NegotiationStreak): an opening failure is logged and told with the refusing node's words; the
// later ones build no text and let none of the nodes' refusals reach the log.
template <typename Negotiate>
bool negotiateInStreak(AudioGraph::Impl& g, const AudioBusList& inputs, const AudioBusList& outputs,
                       Negotiate&& negotiate) noexcept {
    AudioGraphProcessingState& p = g.processing;
    const bool opening = p.streak.isOpening();
    p.refusingVertex = UINT32_MAX;
    p.describeNegotiationFailures = opening;
    Result<void> negotiated;
    std::string refusal;
    {
        Logger::ThreadErrorCapture capture(opening);
        try {
            negotiated = negotiate();
        } catch (const std::exception& e) {
            negotiated = opening ? Error{e.what()} : Error{};
        } catch (...) {
            negotiated = opening ? Error{"unknown failure"} : Error{};
        }
        p.describeNegotiationFailures = true;
        if (negotiated.isError() && opening) {
            try {
                refusal = capture.first();
            } catch (...) {
            }
        }
    }
    if (!negotiated.isError()) {
        p.streak.ended();
        p.negotiationLog.reset();
        return true;
    }
    if (opening) {
        if (p.negotiationLog.shouldLog())
            logError([&] {
                return "[AudioGraph] Could not set audio formats for all nodes: " + negotiated.error().message;
            });
        tellBlockFailure(g, [&] { return negotiationFailureCause(g, inputs, outputs, negotiated.error(), refusal); });
    }
    p.streak.failed();
    return false;
}

} // namespace

uint64_t AudioGraph::getFailedBlockCount() const noexcept {
    return impl_->failedBlocks.load(std::memory_order_acquire);
}

std::string AudioGraph::takeBlockFailure() {
    Impl& g = *impl_;
    if (g.failureSlot.load(std::memory_order_acquire) != Impl::Full)
        return {};
    std::string text(g.failureText);
    g.failureSlot.store(Impl::Empty, std::memory_order_release);
    return text;
}

bool AudioGraph::processBuffer(AudioBuffer<float>* input, AudioBuffer<float>* output) noexcept {
    AudioBusArray<1> oneInput;
    AudioBusArray<1> oneOutput;
    AudioBusArray<0> noInput;
    AudioBusArray<0> noOutput;
    oneInput.getBus(0).setBuffer(input);
    oneOutput.getBus(0).setBuffer(output);
    AudioBusList& inputs = input != nullptr ? static_cast<AudioBusList&>(oneInput) : noInput;
    AudioBusList& outputs = output != nullptr ? static_cast<AudioBusList&>(oneOutput) : noOutput;
    if (impl_->processing.resampler)
        return impl_->processing.resampler->process(inputs, outputs);
    // The lists' counts and buses are known here: the block need not ask them.
    return processBlock(inputs, outputs, input != nullptr ? 1 : 0, output != nullptr ? 1 : 0,
                        input != nullptr ? &oneInput.getBus(0) : nullptr,
                        output != nullptr ? &oneOutput.getBus(0) : nullptr);
}

bool AudioGraph::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    if (impl_->processing.resampler)
        return impl_->processing.resampler->process(inputs, outputs);
    return processInternal(inputs, outputs);
}

bool AudioGraph::processInternal(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const uint32_t callerInputs = inputs.getNumberOfBuses();
    const uint32_t callerOutputs = outputs.getNumberOfBuses();
    return processBlock(inputs, outputs, callerInputs, callerOutputs,
                        callerInputs >= 1 ? &inputs.getBus(0) : nullptr,
                        callerOutputs >= 1 ? &outputs.getBus(0) : nullptr);
}

bool AudioGraph::processBlock(AudioBusList& inputs, AudioBusList& outputs, uint32_t callerInputs,
                              uint32_t callerOutputs, const AudioBus* callerInBus,
                              const AudioBus* callerOutBus) noexcept {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    // Acquire: the run state that start built is visible from here on.
    if (!g.running.load(std::memory_order_acquire)) {
        if (p.notRunningLog.shouldLog())
            logError([] { return std::string("[AudioGraph] process is called on an audio graph that is not started."); });
        return false;
    }
    // The log level is read once per block.
    const bool trace = traceEnabled();
    if (trace)
        logTrace([] { return std::string("[AudioGraph] process"); });

    const uint32_t graphInputs = g.inputNode.getNumberOfOutputs();
    const uint32_t graphOutputs = g.outputNode.getNumberOfInputs();
    const bool inputCountWrong = p.connectionsListed && p.inputState->hasConnectedOutputBuses() &&
                                 callerInputs != graphInputs;
    const bool outputCountWrong = p.connectionsListed && p.outputState->hasConnectedInputBuses() &&
                                  callerOutputs != graphOutputs;
    if ((inputCountWrong || outputCountWrong) && p.busCountLog.shouldLog()) {
        const auto inputText = [&] {
            return "[AudioGraph] Input AudioBusList's number of audio buses (" + std::to_string(callerInputs) +
                   ") must match AudioGraph's number of input buses (" + std::to_string(graphInputs) + ")";
        };
        const auto outputText = [&] {
            return "[AudioGraph] Output AudioBusList's number of audio buses (" + std::to_string(callerOutputs) +
                   ") must match AudioGraph's number of output buses (" + std::to_string(graphOutputs) + ")";
        };
        if (inputCountWrong)
            logError(inputText);
        if (outputCountWrong)
            logError(outputText);
        // The cause of what fails next, in words a caller can act on.
        tellBlockFailure(g, [&] {
            return "the graph has " + std::to_string(inputCountWrong ? graphInputs : graphOutputs) + " " +
                   (inputCountWrong ? "input" : "output") + " buses, the block " +
                   std::to_string(inputCountWrong ? callerInputs : callerOutputs);
        });
    }

    const bool oneBusEach = callerInputs <= 1 && callerOutputs <= 1;
    BlockPlans& plans = p.plans;
    CallerLending lending;
    if (oneBusEach && plans.callerMatches(callerInBus, callerOutBus)) {
        // The caller's buses are as the last block left them: the formats agree with the stored
        // ones and the lending worked out then still holds.
        lending = plans.callerLending();
    } else {
        plans.forget(BlockPlans::Change::CallerBuses);
        if (!prepareBlock(inputs, outputs, callerInBus, callerOutBus, trace))
            return false;
        // The caller's buffers stand in for the graph's edge buffers where every sample comes out
        // as the copies would leave it (see planCallerLending), with one bus each way.
        if (oneBusEach && (plans.lendableInput() != nullptr || plans.lendableOutput() != nullptr))
            lending = planCallerLending(callerInBus != nullptr ? callerInBus->getBuffer() : nullptr,
                                        plans.lendableInput(),
                                        callerOutBus != nullptr ? callerOutBus->getBuffer() : nullptr,
                                        plans.lendableOutput());
        if (oneBusEach)
            plans.rememberCaller(callerInBus, callerOutBus, lending);
    }

    AudioBuffer<float>* lentOutput = nullptr;
    float** ownOutputChannels = nullptr;
    if (lending.output) {
        lentOutput = plans.lendableOutput();
        ownOutputChannels = lendChannels(*lentOutput, callerOutBus->getBuffer()->getWritePointer());
    }
    // The edge nodes take the count and bus 0 read above rather than ask the lists again.
    g.inputNode.setGraphInAudioBuses(&inputs, callerInputs, callerInBus, lending.input);
    g.outputNode.setGraphOutAudioBuses(&outputs, callerOutputs, callerOutBus, lentOutput != nullptr);
    executeNodes(trace);
    // The lists live for this block only.
    g.inputNode.takeBackLentBuffer();
    g.inputNode.setGraphInAudioBuses(nullptr, 0, nullptr, false);
    g.outputNode.setGraphOutAudioBuses(nullptr, 0, nullptr, false);
    if (lentOutput != nullptr)
        lendChannels(*lentOutput, ownOutputChannels);
    return true;
}

bool AudioGraph::prepareBlock(AudioBusList& inputs, AudioBusList& outputs, const AudioBus* callerInBus,
                              const AudioBus* callerOutBus, bool trace) noexcept {
    Impl& g = *impl_;
    BlockPlans& plans = g.processing.plans;
    // After a failed negotiation the nodes hold no buffers: the next block negotiates again even
    // with the formats of the last good one, rather than run nodes over buffers no longer theirs.
    const bool changed =
        !plans.isNegotiated() ||
        callerFormatsChanged(*plans.inputBusFormats, inputs, inputs.getNumberOfBuses(), callerInBus) ||
        callerFormatsChanged(*plans.outputBusFormats, outputs, outputs.getNumberOfBuses(), callerOutBus);
    if (!changed)
        return plans.preparationFailed() ? failBlock(g, outputs) : true;
    if (trace)
        logTrace([] { return std::string("[AudioGraph] IO formats changed"); });
    AudioBusFormatList& inputFormats = inputs.getFormat();
    AudioBusFormatList& outputFormats = outputs.getFormat();
    plans.forget(BlockPlans::Change::Formats);
    returnAllAudioBuffers();
    if (!negotiateInStreak(g, inputs, outputs, [&] { return setAudioFormatForAllNodes(inputFormats, outputFormats); }))
        return failBlock(g, outputs);
    const bool prepared = prepareBuffers(inputs, outputs);
    storeCallerFormats(*plans.inputBusFormats, inputFormats);
    storeCallerFormats(*plans.outputBusFormats, outputFormats);
    plans.rememberNegotiation(prepared);
    if (!prepared) {
        tellBlockFailure(g, [] { return std::string("the graph's buffers could not be prepared"); });
        return failBlock(g, outputs);
    }
    g.processing.preparationLog.reset();
    return true;
}

bool AudioGraph::prepareBuffers(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    if (inputs.getNumberOfBuses() >= 1 && outputs.getNumberOfBuses() >= 1 &&
        inputs.getBus(0).getFormat().numberOfFrames != outputs.getBus(0).getFormat().numberOfFrames &&
        p.preparationLog.shouldLog())
        logError([] { return std::string("[AudioGraph] Input number of frames must match output number of frames."); });

    // The lending targets and the scaled views were forgotten with the formats: set here, at the
    // end, only for buffers prepared in full.
    const BlockPlans& plans = p.plans;

    // Every buffer the plan uses, at once: the pool holds exactly that many.
    const unsigned poolChannels = p.bufferPool->getNumberOfChannels();
    const unsigned poolFrames = p.bufferPool->getNumberOfFrames();
    for (uint32_t slot = 0; slot < plans.bufferSlots; ++slot) {
        AudioBuffer<float>* storage = p.bufferPool->tryTakeAudioBuffer(poolChannels, poolFrames);
        if (storage == nullptr) {
            // The pool is sized to the plan at start; this only guards the pool itself.
            if (p.preparationLog.shouldLog())
                logError([] { return std::string("[AudioGraph] No pooled buffer left for the graph's outputs."); });
            return false;
        }
        p.takenBuffers.push_back(storage);
    }

    for (AudioGraphRunNode* node : p.schedule) {
        logTrace([&] { return "[AudioGraph] Setting buffer for " + node->node->getDisplayName(); });
        AudioGraphNodeState& state = *node->state;
        if (node->role != AudioGraphRunNode::Role::Source && state.inputBuses) {
            // The input bus shares the very buffer of the output feeding it, which is already
            // prepared: its node runs earlier.
            for (const AudioGraphNodeConnection* connection : state.inputConnections) {
                const AudioGraphNodeState* source = p.nodeStates[connection->sourceVertex];
                state.inputBuses->getBus(connection->destinationBusIndex) =
                    source->outputBuses->getBus(connection->sourceBusIndex);
            }
        }
        if (node->role == AudioGraphRunNode::Role::Sink || !state.outputBuses)
            continue;
        // Checked node by node in the same walk: a refusal fails the whole preparation, and the
        // buffers handed out so far are taken back before any block runs over them.
        if (!validateChannelCapacity(*node))
            return false;
        // A node that never writes its outputs (it has no role that runs) hands on what its
        // buffers hold: silence, in buffers of its own that nothing else writes.
        const bool writes = node->role != AudioGraphRunNode::Role::Other;
        const uint32_t base = plans.outputEntryBase[node->vertex];
        for (uint32_t i = 0; i < state.getNumberOfOutputBuses(); ++i) {
            const uint32_t slot = plans.outputSlot[base + i];
            const uint32_t scaled = plans.outputScaledView[base + i];
            // Nothing is handed on until the node says so in a block (the views were reset when
            // the formats were forgotten).
            state.outputBuses->getBus(i).setScaledView(scaled != BlockPlans::NO_SLOT ? &p.plans.scaledViews[scaled]
                                                                                      : nullptr);
            if (slot == BlockPlans::NO_SLOT)
                continue;
            if (slot == BlockPlans::SHARED_INPUT) {
                // Input 0's buffer, assigned above; it lives until every reader of these outputs
                // has run (the plan holds it that long).
                state.outputBuses->getBus(i).setBuffer(state.inputBuses->getBus(0).getBuffer());
                continue;
            }
            const AudioBusFormat& format = state.outputFormats->getBusFormat(i);
            AudioBuffer<float>& view =
                p.busViews.emplace_back(format.numberOfChannels, format.numberOfFrames, false, format.sampleRate,
                                        p.takenBuffers[slot]->getWritePointer());
            if (!writes)
                view.clear();
            state.outputBuses->getBus(i).setBuffer(&view);
        }
    }
    p.plans.rememberLendingTargets(p.inputState->getNumberOfOutputBuses() >= 1 && p.inputState->outputBuses
                                       ? p.inputState->outputBuses->getBus(0).getBuffer()
                                       : nullptr,
                                   findLendableOutput(p));
    return true;
}

bool AudioGraph::validateChannelCapacity(const AudioGraphRunNode& node) noexcept {
    Impl& g = *impl_;
    AudioGraphProcessingState& p = g.processing;
    const uint32_t maxChannels = g.settings.maxNumberOfChannels;
    const uint32_t maxFrames = g.settings.maxNumberOfFrames;
    if (node.role == AudioGraphRunNode::Role::Sink || !node.state->outputFormats)
        return true;
    const AudioGraphNodeState& state = *node.state;
    const uint32_t base = p.plans.outputEntryBase[node.vertex];
    for (uint32_t i = 0; i < state.getNumberOfOutputBuses(); ++i) {
        // The plan gives every connected output bus a slot (or its input's buffer).
        if (p.plans.outputSlot[base + i] == BlockPlans::NO_SLOT)
            continue;
        const AudioBusFormat& format = state.outputFormats->getBusFormat(i);
        // A node the negotiation never reached can hold an unset format on a connected bus;
        // a buffer of no channels or frames would reach the nodes it feeds.
        if (!format.isSet()) {
            if (p.preparationLog.shouldLog())
                logError([&] {
                    return "[AudioGraph] Node '" + node.node->getDisplayName() + "' output bus " +
                           std::to_string(i) + " has no format after negotiation: " + format.toString();
                });
            return false;
        }
        if (format.numberOfChannels > maxChannels) {
            if (p.preparationLog.shouldLog())
                logError([&] {
                    return "[AudioGraph] Node '" + node.node->getDisplayName() + "' output bus " +
                           std::to_string(i) + " requests " + std::to_string(format.numberOfChannels) +
                           " channels, exceeding the graph's maxNumberOfChannels (" + std::to_string(maxChannels) +
                           "). Rejecting to avoid a buffer overrun. Increase the graph's maxNumberOfChannels, or "
                           "set the engine's numberOfOutputChannels/numberOfInputChannels to match the device.";
                });
            return false;
        }
        // The pooled buffers hold maxNumberOfFrames frames; a larger block would be written
        // past them.
        if (format.numberOfFrames > maxFrames) {
            if (p.preparationLog.shouldLog())
                logError([&] {
                    return "[AudioGraph] Node '" + node.node->getDisplayName() + "' output bus " +
                           std::to_string(i) + " requests " + std::to_string(format.numberOfFrames) +
                           " frames, exceeding the graph's maxNumberOfFrames (" + std::to_string(maxFrames) +
                           "). Rejecting to avoid a buffer overrun. Increase the graph's maxNumberOfFrames, or "
                           "deliver smaller blocks.";
                });
            return false;
        }
    }
    return true;
}

void AudioGraph::executeNodes(bool trace) noexcept {
    if (trace) {
        for (AudioGraphRunNode* node : impl_->processing.plans.blockSchedule) {
            logTrace([&] { return "[AudioGraph] Executing " + node->node->getDisplayName(); });
            executeNode(*node);
        }
        return;
    }
    for (AudioGraphRunNode* node : impl_->processing.plans.blockSchedule)
        executeNode(*node);
}

void AudioGraph::executeNode(AudioGraphRunNode& node) noexcept {
    AudioGraphNodeState& state = *node.state;
    AudioGraphProcessingState& p = impl_->processing;
    switch (node.role) {
    case AudioGraphRunNode::Role::Source:
        // The graph's own input node by its exact type: neither it nor the bus list it walks takes
        // a virtual call.
        if (!state.outputBuses)
            break;
        if (node.source == &impl_->inputNode)
            impl_->inputNode.produce(*state.outputBuses);
        else
            node.source->produce(*state.outputBuses);
        break;
    case AudioGraphRunNode::Role::Processor:
        // What the single-bus list form would do, without its hop and the lists' virtual lookups.
        if (node.singleBus != nullptr) {
            node.singleBus->process(*node.singleInput, *node.singleOutput);
            break;
        }
        node.processor->process(state.inputBuses ? static_cast<AudioBusList&>(*state.inputBuses) : p.noBuses,
                                state.outputBuses ? static_cast<AudioBusList&>(*state.outputBuses) : p.noBuses);
        break;
    case AudioGraphRunNode::Role::Sink:
        if (!state.inputBuses)
            break;
        if (node.sink == &impl_->outputNode)
            impl_->outputNode.consume(*state.inputBuses);
        else
            node.sink->consume(*state.inputBuses);
        break;
    case AudioGraphRunNode::Role::Other:
        break;
    }
}

// The plans that name these buffers are forgotten by the caller, before or right after: a block
// forgets the formats before it negotiates, stop and start the structure (resetNodeStates).
void AudioGraph::returnAllAudioBuffers() noexcept {
    AudioGraphProcessingState& p = impl_->processing;
    if (!p.bufferPool)
        return;
    // Every node's output buses, side by side at the end of the graph's bus array.
    for (size_t i = p.firstOutputBus; i < p.buses.size(); ++i) {
        p.buses[i].setBuffer(nullptr);
        p.buses[i].setScaledView(nullptr);
    }
    for (AudioBuffer<float>* buffer : p.takenBuffers)
        p.bufferPool->returnAudioBuffer(*buffer);
    p.takenBuffers.clear();
    p.busViews.clear();
}

} // namespace zentrova
