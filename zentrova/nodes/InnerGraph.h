#pragma once

#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova {

class AudioBusFormatList;
class AudioBusList;
class AudioGraph;
class ZentrovaObject;

// The inner graph of a subgraph node: one it built from its configuration (and owns, stopping and
// deleting it with itself, which takes the graph and its nodes out of the object store) or one the
// application set (which stays the application's).
//
// The inner graph sees the node's buses with the formats the outer graph negotiated for them, also
// on buses the outer graph left unconnected, so that its own negotiation agrees with the outer one.
//
// Control thread: create, set and destruction, never while the outer graph processes. Audio thread:
// setFormats, runsWith and process.
class InnerGraph {
public:
    // `className` prefixes the log lines ("SubgraphSourceNode"); the bus counts are the node's.
    InnerGraph(std::string className, uint32_t numberOfInputs, uint32_t numberOfOutputs);
    ~InnerGraph();
    InnerGraph(const InnerGraph&) = delete;
    InnerGraph& operator=(const InnerGraph&) = delete;

    // Control thread. Builds the graph from a creation map (a value that is not a map throws the
    // conversion's exception) below `parent` and starts it. No graph from the map is logged
    // ("[<class>] Could not create graph.") and throws std::runtime_error ("Could not create graph in
    // <class>."); the graph's own construction errors pass on. A graph that cannot start is logged
    // ("[<class>] Could not start graph.") and throws std::runtime_error ("Could not start graph in
    // <class>. " and the start's error).
    void create(const ZVAny& description, ZentrovaObject* parent);
    // Control thread. Borrows the application's graph (null: none); an owned one is deleted first.
    void set(AudioGraph* graph);
    AudioGraph* get() const noexcept { return graph_; }

    // Audio thread. The graph is there and running, and its input node has `inputs` outputs and its
    // output node `outputs` inputs; a side given as -1 is not compared.
    bool runsWith(int64_t inputs, int64_t outputs) const noexcept;
    // Audio thread, after the node's negotiation: the formats its buses will carry (either list may
    // be null for a side the node does not have).
    void setFormats(const AudioBusFormatList* inputs, const AudioBusFormatList* outputs) noexcept;
    // Audio thread. One inner block over the node's buses, each with its negotiated format.
    bool process(const AudioBusList& inputs, const AudioBusList& outputs) noexcept;

    // Control thread, as the outer graph starts: when blocks will take the node's fallback (no
    // running graph, or one whose bus counts differ from the node's on a side given, -1 not
    // compared), one warning naming the node, what it does instead and both counts:
    // "[SubgraphProcessorNode] Node 'sp' passes its input through
    // unprocessed: it has 2 input and 1 output buses, its graph 1 and 1.".
    void warnOfFallback(const std::string& nodeName, const std::string& fallback, int64_t inputs,
                        int64_t outputs) const;

    // Control thread. A bus count read from a configuration (default 1), refused as
    // busCountFromConfig refuses it.
    static uint32_t readBusCount(const ZVAnyMap& config, const std::string& key,
                                 const std::string& className);

private:
    void release() noexcept;
    static void mirror(const AudioBusList& from, AudioBusVector& to,
                       const AudioBusFormatVector& formats) noexcept;

    const std::string className_;
    AudioGraph* graph_ = nullptr;
    std::unique_ptr<AudioGraph> owned_;
    // Audio thread only: the node's buses as the inner graph sees them.
    AudioBusVector inputs_;
    AudioBusVector outputs_;
    AudioBusFormatVector inputFormats_;
    AudioBusFormatVector outputFormats_;
};

} // namespace zentrova
