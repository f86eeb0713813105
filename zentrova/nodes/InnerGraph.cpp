/*
 * Holds the graph that runs inside a subgraph node and passes the node's buses through to it.
 * create and set both go through release, so an owned graph is stopped and deleted before another
 * takes its place. For a block, the caller checks runsWith, stores the negotiated formats with
 * setFormats, and then process lends the outer buffers to the inner graph and takes them back.
 * graph_ is the pointer used for all work, while owned_ is filled only for a graph built here.
 */
#include <zentrova/nodes/InnerGraph.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/nodes/BusIndex.h>

#include <algorithm>
#include <stdexcept>

namespace zentrova {

InnerGraph::InnerGraph(std::string className, uint32_t numberOfInputs, uint32_t numberOfOutputs)
    : className_(std::move(className)), inputs_(numberOfInputs), outputs_(numberOfOutputs),
      inputFormats_(numberOfInputs), outputFormats_(numberOfOutputs) {}

InnerGraph::~InnerGraph() {
    release();
}

// Stops an owned graph before deleting it. A borrowed graph is only forgotten: it is neither
// stopped nor deleted, since owned_ is empty then.
void InnerGraph::release() noexcept {
    if (owned_ && owned_->isRunning())
        (void)owned_->stop();
    owned_.reset();
    graph_ = nullptr;
}

void InnerGraph::create(const ZVAny& description, ZentrovaObject* parent) {
    // A failure in the conversion or in building the graph comes before release, so the previous
    // graph stays in use.
    const ZVAnyMap map = ZVAny::convert<ZVAnyMap>(description);
    // Exceptions of the graph's own construction (a node it cannot make) pass on with their text.
    std::unique_ptr<AudioGraph> graph(AudioGraphFactory::createFiledGraph(map, parent));
    if (!graph) {
        Logger::error("[" + className_ + "] Could not create graph.");
        throw std::runtime_error("Could not create graph in " + className_ + ".");
    }
    // From here the old graph is gone. If the start below fails, the local pointer deletes the new
    // graph and graph_ stays null.
    release();
    // A graph of its own that cannot start (its buffers would pass the memory budget, say) fails
    // the node: kept, it would only ever take the fallback while its creator heard of success.
    if (const Result<void> started = graph->start(); started.isError()) {
        Logger::error("[" + className_ + "] Could not start graph.");
        throw std::runtime_error("Could not start graph in " + className_ + ". " + started.error().message);
    }
    owned_ = std::move(graph);
    graph_ = owned_.get();
}

// The early return matters for an owned graph: handing back the pointer from get() would otherwise
// delete that graph and keep a dangling pointer to it.
void InnerGraph::set(AudioGraph* graph) {
    if (graph == graph_)
        return;
    release();
    graph_ = graph;
}

// The inner input node's outputs are what the graph takes in, and the output node's inputs are
// what it gives out. With a one-input graph, runsWith(2, -1) is false and runsWith(1, -1) depends
// only on the graph running.
bool InnerGraph::runsWith(int64_t inputs, int64_t outputs) const noexcept {
    if (graph_ == nullptr || !graph_->isRunning())
        return false;
    if (inputs >= 0 && graph_->getInputNode().getNumberOfOutputs() != inputs)
        return false;
    return outputs < 0 || graph_->getOutputNode().getNumberOfInputs() == outputs;
}

// Uses the same test as the audio thread, so the warning agrees with what blocks will do. The null
// test has to stay first in the chain below, as the later branches dereference graph_.
void InnerGraph::warnOfFallback(const std::string& nodeName, const std::string& fallback, int64_t inputs,
                                int64_t outputs) const {
    if (runsWith(inputs, outputs))
        return;
    const std::string counts =
        "it has " + std::to_string(inputs_.getNumberOfBuses()) + " input and " +
        std::to_string(outputs_.getNumberOfBuses()) + " output buses, " +
        (graph_ == nullptr      ? std::string("and no graph")
         : !graph_->isRunning() ? std::string("its graph does not run")
                                : "its graph " + std::to_string(graph_->getInputNode().getNumberOfOutputs()) +
                                      " and " + std::to_string(graph_->getOutputNode().getNumberOfInputs()));
    Logger::warning("[" + className_ + "] Node " + nodeName + " " + fallback + ": " + counts + ".");
}

// A null list leaves the formats of that side as they were.
void InnerGraph::setFormats(const AudioBusFormatList* inputs, const AudioBusFormatList* outputs) noexcept {
    if (inputs != nullptr)
        inputFormats_ = *inputs;
    if (outputs != nullptr)
        outputFormats_ = *outputs;
}

// Shares buffer pointers and copies no samples. Buses beyond the shorter list are left untouched,
// and a bus with a null buffer still gets its negotiated format.
void InnerGraph::mirror(const AudioBusList& from, AudioBusVector& to,
                        const AudioBusFormatVector& formats) noexcept {
    const unsigned count = std::min(from.getNumberOfBuses(), to.getNumberOfBuses());
    for (unsigned i = 0; i < count; ++i) {
        AudioBus& bus = to.getBus(i);
        bus.setBuffer(from.getBus(i).getBuffer());
        bus.setFormat(formats.getBusFormat(i));
    }
}

// Needs a graph: graph_ is dereferenced unchecked, so runsWith must have returned true first. The
// result is held in a local so that the buffers are detached whether or not the inner block
// succeeded.
bool InnerGraph::process(const AudioBusList& inputs, const AudioBusList& outputs) noexcept {
    mirror(inputs, inputs_, inputFormats_);
    mirror(outputs, outputs_, outputFormats_);
    const bool processed = graph_->process(inputs_, outputs_);
    // The buffers are the outer graph's, lent for this block only.
    for (unsigned i = 0; i < inputs_.getNumberOfBuses(); ++i)
        inputs_.getBus(i).setBuffer(nullptr);
    for (unsigned i = 0; i < outputs_.getNumberOfBuses(); ++i)
        outputs_.getBus(i).setBuffer(nullptr);
    return processed;
}

uint32_t InnerGraph::readBusCount(const ZVAnyMap& config, const std::string& key,
                                  const std::string& className) {
    return busCountFromConfig(config, key, 1, className);
}

} // namespace zentrova
