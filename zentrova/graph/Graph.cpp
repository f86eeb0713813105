/*
 * Keeps a directed graph as two mirrored edge lists and answers reachability and cycle questions
 * over them. A vertex ID is also its index into both lists and the existence flags, so it is
 * range-checked before they are read. Removing a vertex only clears its flag and its entry among
 * the existing IDs; the walks skip it by asking hasNode about each neighbour. The path queries
 * share one breadth-first search, while the cycle test keeps its own depth-first stack.
 */
#include <zentrova/graph/Graph.h>

#include <deque>

namespace zentrova {

uint32_t Graph::getNumberOfNodes() const {
    return static_cast<uint32_t>(nodeIds_.size());
}

uint32_t Graph::addNode() {
    // The ID must equal the new index in successors_, predecessors_ and exists_, so the three grow
    // together here.
    const uint32_t id = nextNodeId_++;
    nodeIds_.insert(id);
    successors_.emplace_back();
    predecessors_.emplace_back();
    exists_.push_back(1);
    return id;
}

bool Graph::removeNode(uint32_t id) {
    if (!hasNode(id))
        return false;
    // The edges stay in both lists. As IDs are not reused, they cannot attach to a vertex added
    // later.
    exists_[id] = 0;
    nodeIds_.erase(id);
    return true;
}

bool Graph::hasNode(uint32_t id) const {
    return id < exists_.size() && exists_[id] != 0;
}

bool Graph::addEdge(uint32_t from, uint32_t to) {
    if (!hasNode(from) || !hasNode(to))
        return false;
    // The two lists mirror each other: an undirected search also follows predecessors_ and would
    // miss an edge written to one side only.
    successors_[from].insert(to);
    predecessors_[to].insert(from);
    return true;
}

bool Graph::removeEdge(uint32_t from, uint32_t to) {
    if (!hasNode(from) || !hasNode(to) || !edge(from, to))
        return false;
    successors_[from].erase(to);
    predecessors_[to].erase(from);
    return true;
}

bool Graph::isConnected(uint32_t from, uint32_t to) const {
    // Removed vertices still answer from their old edges, but an id that was never handed out has
    // none to read.
    if (from >= nextNodeId_ || to >= nextNodeId_)
        return false;
    return edge(from, to);
}

bool Graph::hasDirectedEdge(uint32_t from, uint32_t to) const {
    return hasNode(from) && hasNode(to) && edge(from, to);
}

const std::vector<uint32_t>& Graph::getOutNodes(uint32_t id) {
    resultNodes_.clear();
    if (hasNode(id))
        for (uint32_t v : successors_[id])
            if (hasNode(v))
                resultNodes_.push_back(v);
    return resultNodes_;
}

const std::vector<uint32_t>& Graph::getInNodes(uint32_t id) {
    resultNodes_.clear();
    if (hasNode(id))
        for (uint32_t v : predecessors_[id])
            if (hasNode(v))
                resultNodes_.push_back(v);
    return resultNodes_;
}

bool Graph::hasOutNodes(uint32_t id) const {
    if (hasNode(id))
        for (uint32_t v : successors_[id])
            if (hasNode(v))
                return true;
    return false;
}

bool Graph::hasInNodes(uint32_t id) const {
    if (hasNode(id))
        for (uint32_t v : predecessors_[id])
            if (hasNode(v))
                return true;
    return false;
}

bool Graph::checkNodeForCycle(std::map<uint32_t, NodeState>& states, uint32_t id) const {
    if (!hasNode(id))
        return false;

    // An explicit stack of (vertex, next candidate successor) instead of recursion, so a long chain
    // of nodes cannot exhaust the thread's stack. The candidates are walked in ascending order, as
    // the recursive form walks its out-list, so both colour the vertices identically.
    struct Frame {
        uint32_t vertex;
        std::set<uint32_t>::const_iterator next;
    };
    std::vector<Frame> stack;
    // The start is on the path too: a self edge 3 -> 3 meets vertex 3 as Visiting and counts as a
    // cycle.
    states[id] = NodeState::Visiting;
    stack.push_back({id, successors_[id].begin()});

    while (!stack.empty()) {
        Frame& top = stack.back();
        bool descended = false;
        while (top.next != successors_[top.vertex].end()) {
            // The iterator moves on before any push, so this frame resumes at the next candidate
            // once w's branch is finished.
            const uint32_t w = *top.next++;
            if (!hasNode(w))
                continue;
            NodeState& state = states[w];
            if (state == NodeState::Visiting)
                return true; // an edge back onto the current path
            if (state == NodeState::Unvisited) {
                state = NodeState::Visiting;
                stack.push_back({w, successors_[w].begin()}); // invalidates `top`
                descended = true;
                break;
            }
        }
        if (!descended) {
            // No way back to the path was found from here, so later edges into this vertex are not
            // followed again. With 0 -> 1, 0 -> 2 and 1 -> 2, vertex 2 is already Visited when 0
            // reaches it directly, which is no cycle.
            states[stack.back().vertex] = NodeState::Visited;
            stack.pop_back();
        }
    }
    return false;
}

bool Graph::isCyclic() const {
    std::map<uint32_t, NodeState> states;
    for (uint32_t v : nodeIds_)
        states[v] = NodeState::Unvisited;
    // Starting from each vertex still unvisited covers separate parts of the graph, and the shared
    // colours keep finished vertices from being walked again.
    for (uint32_t v : nodeIds_)
        if (states[v] == NodeState::Unvisited && checkNodeForCycle(states, v))
            return true;
    return false;
}

bool Graph::hasDirectedPath(uint32_t from, uint32_t to) const {
    return search(from, to, false, nullptr);
}

bool Graph::hasUndirectedPath(uint32_t a, uint32_t b) const {
    return search(a, b, true, nullptr);
}

void Graph::findUndirectedReach(uint32_t from, std::vector<char>& reached) const {
    reached.assign(nextNodeId_, 0);
    // nextNodeId_ belongs to no vertex yet, so the search cannot stop early and its false answer
    // is ignored.
    search(from, nextNodeId_, true, &reached);
}

// Breadth first from `from` until `to` is reached (never, for an id not handed out, which walks
// everything `from` reaches). The reached set goes to `reachedOut` when given.
bool Graph::search(uint32_t from, uint32_t to, bool undirected, std::vector<char>* reachedOut) const {
    std::vector<char> own;
    std::vector<char>& reached = reachedOut != nullptr ? *reachedOut : own;
    reached.assign(nextNodeId_, 0);
    // When a reached set is asked for, `to` need not exist, so only `from` is tested.
    if (!hasNode(from) || (reachedOut == nullptr && !hasNode(to)))
        return false;
    reached[from] = 1;
    if (from == to)
        return true;
    if (!undirected && edge(from, to))
        return true;

    std::deque<uint32_t> queue{from};
    auto visit = [&](uint32_t v) {
        if (reached[v] || !hasNode(v))
            return false;
        // Marked when queued rather than when taken out, so a vertex enters the queue at most
        // once.
        reached[v] = 1;
        if (v == to)
            return true;
        queue.push_back(v);
        return false;
    };
    while (!queue.empty()) {
        const uint32_t c = queue.front();
        queue.pop_front();
        for (uint32_t v : successors_[c])
            if (visit(v))
                return true;
        if (undirected)
            for (uint32_t v : predecessors_[c])
                if (visit(v))
                    return true;
    }
    return false;
}

} // namespace zentrova
