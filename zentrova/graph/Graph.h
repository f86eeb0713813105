#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace zentrova {

// The directed graph behind an audio graph: one vertex per node, one edge per ordered pair of nodes
// joined by at least one bus connection. It knows nothing of audio; vertices are plain numbers.
//
// Vertex ids are handed out 0, 1, 2, ... and never reused. The adjacency matrix only grows: a removed
// vertex keeps its row and column (and the edges they held), but nothing that walks the existing
// vertices reports it. Every walk goes over the existing vertices in ascending order, which fixes the
// order of every answer and the tie-breaks of the searches.
//
// The owning audio graph changes its structure only while stopped, on the control thread. Not
// synchronised: the const queries may run on several threads at once while nothing changes it
// (they touch no shared scratch and allocate nothing); getOutNodes/getInNodes are control thread
// only.
class Graph {
public:
    // Colour of a vertex in the cycle test.
    enum class NodeState : uint8_t {
        Unvisited = 0,
        Visiting = 1, // on the current depth-first path
        Visited = 2,  // finished
    };

    Graph() = default;

    uint32_t getNumberOfNodes() const;

    // Adds a vertex and returns its id.
    uint32_t addNode();
    // False when the vertex does not exist. The vertex's old edges are kept.
    bool removeNode(uint32_t id);
    bool hasNode(uint32_t id) const;

    // Sets the edge (a second call changes nothing); false when either vertex does not exist.
    bool addEdge(uint32_t from, uint32_t to);
    // False when either vertex does not exist or there is no such edge.
    bool removeEdge(uint32_t from, uint32_t to);

    // The raw edge, also for removed vertices (their old edges stay). Ids that were never handed
    // out answer false.
    bool isConnected(uint32_t from, uint32_t to) const;
    // Both vertices exist and the edge is set.
    bool hasDirectedEdge(uint32_t from, uint32_t to) const;

    // The vertices `id` has an edge to (getOutNodes) or that have an edge to `id` (getInNodes), in
    // ascending order; empty for a vertex that does not exist. Both return the graph's own answer
    // list, valid until the next call of either: copy it before calling again.
    const std::vector<uint32_t>& getOutNodes(uint32_t id);
    const std::vector<uint32_t>& getInNodes(uint32_t id);
    // Whether getOutNodes/getInNodes would answer a non-empty list, without building it: these are
    // what readers on other threads ask (an engine's block thread asks it for every block).
    bool hasOutNodes(uint32_t id) const;
    bool hasInNodes(uint32_t id) const;

    // Depth-first cycle test from `id`, colouring vertices in `states` (a vertex missing from the map
    // counts as unvisited). True when an edge leads back onto the current path. Iterative: the depth
    // of the graph is not limited by the thread's stack.
    bool checkNodeForCycle(std::map<uint32_t, NodeState>& states, uint32_t id) const;
    bool isCyclic() const;

    // `to` can be reached from `from` along edges; a vertex reaches itself. False when either vertex
    // does not exist.
    bool hasDirectedPath(uint32_t from, uint32_t to) const;
    // The same, following edges in either direction.
    bool hasUndirectedPath(uint32_t a, uint32_t b) const;
    // Every vertex hasUndirectedPath(from, v) holds for, in one walk: reached[v] is nonzero for them
    // (sized to cover every id handed out; all zero when `from` does not exist).
    void findUndirectedReach(uint32_t from, std::vector<char>& reached) const;

private:
    bool edge(uint32_t from, uint32_t to) const { return successors_[from].count(to) != 0; }
    bool search(uint32_t from, uint32_t to, bool undirected, std::vector<char>* reachedOut) const;

    // Edge lists in both directions, by vertex id, ascending: walks cost what they reach rather
    // than the number of vertices squared.
    std::vector<std::set<uint32_t>> successors_;
    std::vector<std::set<uint32_t>> predecessors_;
    std::vector<char> exists_;   // by vertex id
    std::set<uint32_t> nodeIds_; // the existing vertices, ascending
    uint32_t nextNodeId_ = 0;
    std::vector<uint32_t> resultNodes_; // answer list of getOutNodes/getInNodes, reused
};

} // namespace zentrova
