/*
 * Drives the directed graph through its public calls, from handing out ids and adding edges to
 * neighbour lists, cycle checks and path searches. Each test builds its own graph, mostly through
 * withNodes, so vertex ids are known in advance and written as literals. Removal is a recurring
 * concern: a removed vertex must drop out of the lists, cycles and paths even though the edges it
 * had were not removed one by one. The cycle and path searches are also run over a long chain on a
 * thread with a small stack.
 */
#include <zentrova/graph/Graph.h>

#include <gtest/gtest.h>

#include <pthread.h>

using zentrova::Graph;
using Ids = std::vector<uint32_t>;

namespace {

// Ids start at 0 and rise by one, so withNodes(3) gives vertices 0, 1 and 2, and the first id that
// does not exist is `count` itself.
Graph withNodes(uint32_t count) {
    Graph g;
    for (uint32_t i = 0; i < count; ++i)
        g.addNode();
    return g;
}

} // namespace

TEST(Graph, HandsOutIdsInOrderAndNeverReusesThem) {
    Graph g;
    EXPECT_EQ(g.addNode(), 0u);
    EXPECT_EQ(g.addNode(), 1u);
    EXPECT_EQ(g.addNode(), 2u);
    EXPECT_TRUE(g.removeNode(1));
    EXPECT_FALSE(g.removeNode(1));
    // Vertices 0, 1 and 2 came first and 1 is gone, yet the next id is 3, not the freed 1. The
    // count of 3 below is vertices 0, 2 and 3.
    EXPECT_EQ(g.addNode(), 3u);
    EXPECT_FALSE(g.hasNode(1));
    EXPECT_TRUE(g.hasNode(3));
    EXPECT_EQ(g.getNumberOfNodes(), 3u);
}

TEST(Graph, AddsEachEdgeOnceAndRemovesItOnce) {
    Graph g = withNodes(3);
    EXPECT_TRUE(g.addEdge(0, 2));
    // Adding an existing edge still reports success but stores nothing more, so one removal is
    // enough and the second one finds no edge.
    EXPECT_TRUE(g.addEdge(0, 2));
    EXPECT_EQ(g.getOutNodes(0), Ids{2});
    EXPECT_TRUE(g.removeEdge(0, 2));
    EXPECT_FALSE(g.removeEdge(0, 2));
    EXPECT_FALSE(g.hasDirectedEdge(0, 2));
}

TEST(Graph, RefusesEdgesToVerticesThatDoNotExist) {
    Graph g = withNodes(3);
    EXPECT_FALSE(g.addEdge(0, 7));
    EXPECT_FALSE(g.addEdge(7, 0));
    EXPECT_FALSE(g.removeEdge(0, 7));
    EXPECT_TRUE(g.getOutNodes(7).empty());
    EXPECT_TRUE(g.getInNodes(7).empty());
}

TEST(Graph, IsConnectedAnswersFalseForIdsNeverHandedOut) {
    Graph g = withNodes(2);
    g.addEdge(0, 1);
    EXPECT_TRUE(g.isConnected(0, 1));
    EXPECT_FALSE(g.isConnected(0, 2));
    EXPECT_FALSE(g.isConnected(5, 0));
    // In 32 bits UINT32_MAX + 1 wraps to 0, so a range check written as id + 1 <= count would let
    // this id through.
    EXPECT_FALSE(g.isConnected(UINT32_MAX, UINT32_MAX));
}

TEST(Graph, RemovedVertexDisappearsFromAnswersButKeepsItsMatrixEntries) {
    Graph g = withNodes(3);
    g.addEdge(0, 1);
    g.addEdge(1, 2);
    g.addEdge(0, 2);
    g.removeNode(1);
    EXPECT_EQ(g.getOutNodes(0), Ids{2});
    EXPECT_EQ(g.getInNodes(2), Ids{0});
    // isConnected still reports the old edge after vertex 1 is gone, while hasDirectedEdge and
    // hasDirectedPath also require both ends to exist.
    EXPECT_TRUE(g.isConnected(0, 1));
    EXPECT_FALSE(g.hasDirectedEdge(0, 1));
    EXPECT_FALSE(g.hasDirectedPath(0, 1));
}

TEST(Graph, ListsNeighboursInAscendingOrder) {
    Graph g = withNodes(10);
    // The edges go in as 5, 2, 9, so a list kept in insertion order would fail.
    g.addEdge(0, 5);
    g.addEdge(0, 2);
    g.addEdge(0, 9);
    g.addEdge(7, 5);
    g.addEdge(3, 5);
    EXPECT_EQ(g.getOutNodes(0), (Ids{2, 5, 9}));
    EXPECT_EQ(g.getInNodes(5), (Ids{0, 3, 7}));
}

// The emptiness tests agree with the lists: an edge counts only while both its ends exist.
TEST(Graph, HasOutAndInNodesAgreeWithTheLists) {
    Graph g = withNodes(5);
    g.addEdge(0, 1);
    g.addEdge(2, 3);
    g.addEdge(3, 4);
    g.addEdge(4, 4);
    // After the two removals only 0->1 still counts: 2->3 and 3->4 have lost vertex 3, and 4->4 is
    // taken away by name.
    g.removeNode(3);
    g.removeEdge(4, 4);
    // Covers the surviving vertices, the removed 3, and two ids that were never handed out.
    for (uint32_t v : {0u, 1u, 2u, 3u, 4u, 7u, UINT32_MAX}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(g.hasOutNodes(v), !g.getOutNodes(v).empty());
        EXPECT_EQ(g.hasInNodes(v), !g.getInNodes(v).empty());
    }
    EXPECT_TRUE(g.hasOutNodes(0));
    EXPECT_FALSE(g.hasInNodes(0));
    EXPECT_TRUE(g.hasInNodes(1));
    EXPECT_FALSE(g.hasOutNodes(2)); // its only successor was removed
    EXPECT_FALSE(g.hasInNodes(4));  // its predecessor was removed, its self-edge taken away
    EXPECT_FALSE(g.hasOutNodes(3)); // removed vertices answer nothing
}

TEST(Graph, AnswerListIsReusedBetweenCalls) {
    Graph g = withNodes(3);
    g.addEdge(0, 1);
    g.addEdge(2, 0);
    const Ids& out = g.getOutNodes(0);
    const Ids* address = &out;
    // Both calls return a reference to the same list, so asking for the predecessors turns `out`
    // from {1} into {2}. A caller that needs an answer beyond the next call must copy it.
    EXPECT_EQ(&g.getInNodes(0), address);
    EXPECT_EQ(out, Ids{2});
}

TEST(Graph, FindsCyclesIncludingSelfEdges) {
    Graph g = withNodes(4);
    g.addEdge(0, 1);
    g.addEdge(1, 2);
    EXPECT_FALSE(g.isCyclic());
    g.addEdge(2, 0);
    EXPECT_TRUE(g.isCyclic());
    g.removeEdge(2, 0);
    EXPECT_FALSE(g.isCyclic());
    // Vertex 3 has no other edges, so the self-edge alone has to count as a cycle.
    g.addEdge(3, 3);
    EXPECT_TRUE(g.isCyclic());
}

TEST(Graph, DiamondIsNotACycle) {
    Graph g = withNodes(4);
    g.addEdge(0, 1);
    g.addEdge(0, 2);
    g.addEdge(1, 3);
    g.addEdge(2, 3);
    // Vertex 3 is reached twice, through 1 and through 2. A search that took every second visit
    // for a cycle would fail here; only a return to a vertex still being explored counts.
    EXPECT_FALSE(g.isCyclic());
    g.addEdge(3, 2);
    EXPECT_TRUE(g.isCyclic());
}

TEST(Graph, CycleThroughRemovedVertexNoLongerCounts) {
    Graph g = withNodes(3);
    g.addEdge(0, 1);
    g.addEdge(1, 2);
    g.addEdge(2, 0);
    g.removeNode(1);
    EXPECT_FALSE(g.isCyclic());
}

TEST(Graph, CheckNodeForCycleColoursWhatItVisits) {
    Graph g = withNodes(4);
    g.addEdge(0, 1);
    g.addEdge(1, 2);
    // The caller owns the map, and vertices the search did not reach have no entry in it.
    std::map<uint32_t, Graph::NodeState> states;
    EXPECT_FALSE(g.checkNodeForCycle(states, 0));
    EXPECT_EQ(states[0], Graph::NodeState::Visited);
    EXPECT_EQ(states[1], Graph::NodeState::Visited);
    EXPECT_EQ(states[2], Graph::NodeState::Visited);
    // Uses count because states[3] would insert the very entry whose absence is checked.
    EXPECT_EQ(states.count(3), 0u);
}

TEST(Graph, LongChainsAreSearchedOnASmallStack) {
    // One stack frame per vertex would overflow this thread's stack long before the end of the chain;
    // the searches must keep their own stacks on the heap.
    constexpr uint32_t kLength = 2000;
    Graph g = withNodes(kLength);
    for (uint32_t i = 0; i + 1 < kLength; ++i)
        g.addEdge(i, i + 1);

    // The thread function captures nothing and receives one void*, so the graph and the results
    // travel together in this struct.
    struct Answers {
        Graph* graph;
        bool acyclicBefore = false, pathFound = false, cyclicAfter = false;
    } answers{&g};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 128 KiB over 2000 vertices leaves about 65 bytes for each, too little for one call frame per
    // vertex.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* a = static_cast<Answers*>(argument);
                      a->acyclicBefore = !a->graph->isCyclic();
                      a->pathFound = a->graph->hasDirectedPath(0, kLength - 1);
                      // Joining the last vertex to the first makes the whole chain one cycle of
                      // 2000 vertices.
                      a->graph->addEdge(kLength - 1, 0);
                      a->cyclicAfter = a->graph->isCyclic();
                      return nullptr;
                  },
                  &answers),
              0);
    // `answers` lives on this stack, so the thread must finish before the results are read or the
    // test returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(answers.acyclicBefore);
    EXPECT_TRUE(answers.pathFound);
    EXPECT_TRUE(answers.cyclicAfter);
}

struct PathCase {
    uint32_t from;
    uint32_t to;
    bool directed;
    bool undirected;
};

TEST(Graph, FindsDirectedAndUndirectedPaths) {
    // Edges 0->1, 2->1, 3->4; vertex 5 alone; 9 does not exist.
    Graph g = withNodes(6);
    g.addEdge(0, 1);
    g.addEdge(2, 1);
    g.addEdge(3, 4);
    // The pair 0, 2 is joined only by going along 0->1 and then backwards over 2->1. A vertex
    // reaches itself without any edge, as 5 does, but only if it exists, so 9 to 9 is false.
    const PathCase cases[] = {
        {0, 1, true, true},   {1, 0, false, true},  {0, 2, false, true}, {0, 0, true, true},
        {5, 5, true, true},   {0, 4, false, false}, {4, 3, false, true}, {0, 9, false, false},
        {9, 0, false, false}, {9, 9, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g.hasDirectedPath(c.from, c.to), c.directed) << c.from << "->" << c.to;
        EXPECT_EQ(g.hasUndirectedPath(c.from, c.to), c.undirected) << c.from << "--" << c.to;
    }
}

TEST(Graph, PathsFollowSeveralHops) {
    Graph g = withNodes(5);
    g.addEdge(0, 1);
    g.addEdge(1, 2);
    g.addEdge(2, 3);
    g.addEdge(4, 3);
    EXPECT_TRUE(g.hasDirectedPath(0, 3));
    EXPECT_FALSE(g.hasDirectedPath(3, 0));
    EXPECT_FALSE(g.hasDirectedPath(0, 4));
    EXPECT_TRUE(g.hasUndirectedPath(0, 4));
}
