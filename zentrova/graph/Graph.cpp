#include <zentrova/graph/Graph.h>

#include <deque>

namespace zentrova {

uint32_t Graph::getNumberOfNodes() const {
    return static_cast<uint32_t>(nodeIds_.size());
}

uint32_t Graph::addNode() {
    const uint32_t id = nextNodeId_++;
    nodeIds_.insert(id);
    adjacencyMatrix_.resize(nextNodeId_);
    for (auto& row : adjacencyMatrix_)
        row.resize(nextNodeId_, 0);
    return id;
}

bool Graph::removeNode(uint32_t id) {
    return nodeIds_.erase(id) > 0;
}

bool Graph::hasNode(uint32_t id) const {
    return nodeIds_.count(id) > 0;
}

bool Graph::addEdge(uint32_t from, uint32_t to) {
    if (!hasNode(from) || !hasNode(to))
        return false;
    adjacencyMatrix_[from][to] = 1;
    return true;
}

bool Graph::removeEdge(uint32_t from, uint32_t to) {
    if (!hasNode(from) || !hasNode(to) || !edge(from, to))
        return false;
    adjacencyMatrix_[from][to] = 0;
    return true;
}

bool Graph::isConnected(uint32_t from, uint32_t to) const {
    // Removed vertices still answer from their old row and column, but an id that was never handed
    // out has no matrix entry to read.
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
        for (uint32_t v : nodeIds_)
            if (edge(id, v))
                resultNodes_.push_back(v);
    return resultNodes_;
}

const std::vector<uint32_t>& Graph::getInNodes(uint32_t id) {
    resultNodes_.clear();
    if (hasNode(id))
        for (uint32_t v : nodeIds_)
            if (edge(v, id))
                resultNodes_.push_back(v);
    return resultNodes_;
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
    states[id] = NodeState::Visiting;
    stack.push_back({id, nodeIds_.begin()});

    while (!stack.empty()) {
        Frame& top = stack.back();
        bool descended = false;
        while (top.next != nodeIds_.end()) {
            const uint32_t w = *top.next++;
            if (!edge(top.vertex, w))
                continue;
            NodeState& state = states[w];
            if (state == NodeState::Visiting)
                return true; // an edge back onto the current path
            if (state == NodeState::Unvisited) {
                state = NodeState::Visiting;
                stack.push_back({w, nodeIds_.begin()}); // invalidates `top`
                descended = true;
                break;
            }
        }
        if (!descended) {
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
    for (uint32_t v : nodeIds_)
        if (states[v] == NodeState::Unvisited && checkNodeForCycle(states, v))
            return true;
    return false;
}

bool Graph::hasDirectedPath(uint32_t from, uint32_t to) const {
    return search(from, to, false);
}

bool Graph::hasUndirectedPath(uint32_t a, uint32_t b) const {
    return search(a, b, true);
}

bool Graph::search(uint32_t from, uint32_t to, bool undirected) const {
    if (!hasNode(from) || !hasNode(to))
        return false;
    if (from == to)
        return true;
    if (!undirected && edge(from, to))
        return true;

    std::deque<uint32_t> queue{from};
    std::vector<bool> reached(nextNodeId_, false);
    reached[from] = true;
    while (!queue.empty()) {
        const uint32_t c = queue.front();
        queue.pop_front();
        for (uint32_t v : nodeIds_) {
            if (reached[v])
                continue;
            if (!(edge(c, v) || (undirected && edge(v, c))))
                continue;
            if (v == to)
                return true;
            queue.push_back(v);
            reached[v] = true;
        }
    }
    return false;
}

} // namespace zentrova
