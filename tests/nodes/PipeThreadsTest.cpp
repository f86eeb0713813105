// Pipes across threads: the registry changing on a control thread while engines on other threads
// resolve their sources, and blocks handed from one engine's thread to another's through the
// lock-free mailbox.
#include <zentrova/nodes/Pipe.h>
#include <zentrova/nodes/PipeRegistry.h>
#include <zentrova/nodes/PipeSinkNode.h>

#include <zentrova/core/AudioBus.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

using Clock = std::chrono::steady_clock;

ZVAny pipeNode(const std::string& type, const std::string& id, const std::string& pipeID) {
    return ZVAny(ZVAnyMap{{"type", ZVAny(type)},
                          {"id", ZVAny(id)},
                          {"properties", ZVAny(ZVAnyMap{{"pipeID", ZVAny(pipeID)}})}});
}

// Three sources naming the three churned IDs, merged into a 3-channel output.
ZVAnyMap readerGraph(const std::string& tag) {
    ZVAnyVector nodes{nodeEntry("Zentrova.MonoBusMerger", tag + "-merge", {{"numberOfInputs", ZVAny(3)}})};
    ZVAnyVector connections{connection(tag + "-merge", 0, "outputNode", 0)};
    for (unsigned i = 0; i < 3; ++i) {
        const std::string id = tag + "-source" + std::to_string(i);
        nodes.push_back(pipeNode("Zentrova.PipeSource", id, "churn" + std::to_string(i)));
        connections.push_back(connection(id, 0, tag + "-merge", i));
    }
    return graphOf(tag, nodes, connections);
}

} // namespace

TEST(PipeThreads, SinksComeAndGoWhileTwoEnginesReadTheirIDs) {
    prepareNodeTests();
    ManualRig first("churn-engine-1", readerGraph("churn-1"), 3, 64);
    ManualRig second("churn-engine-2", readerGraph("churn-2"), 3, 64);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> delivered{0};
    // The readers run for as long as the writer does (its loop below is bounded): a fixed count of
    // blocks could be over before the first sink has written anything.
    auto reader = [&](ManualRig& rig) {
        while (!stop.load()) {
            rig.process(false);
            for (const auto& channel : rig.output.storage)
                for (float s : channel)
                    if (!(s >= 0.0f && s <= 1.0f))
                        bad.fetch_add(1);
            if (rig.output.storage[0][0] > 0.0f)
                delivered.fetch_add(1);
        }
    };
    std::thread one(reader, std::ref(first));
    std::thread two(reader, std::ref(second));

    // This thread is the sinks' writer as well as the registry's control thread.
    std::deque<std::unique_ptr<PipeSinkNode>> sinks;
    Block block(1, 64);
    AudioBus bus(&block.buffer);
    // On a loaded machine the readers may not have run a block by the usual deadline: the writer
    // then goes on until one has been delivered, within a far longer bound.
    const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
    const auto lastChance = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; (i < 4000 && Clock::now() < deadline) || (delivered.load() == 0 && Clock::now() < lastChance);
         ++i) {
        sinks.push_back(std::make_unique<PipeSinkNode>(ZVAnyMap{}));
        (void)sinks.back()->setValue("pipeID", ZVAny("churn" + std::to_string(i % 3))); // may be taken
        for (auto& sink : sinks) {
            block.fill(static_cast<float>(i % 100) / 100.0f);
            sink->consume(bus);
        }
        if (i % 5 == 0)
            (void)sinks.front()->setValue("pipeID", ZVAny("churn" + std::to_string((i + 1) % 3)));
        if (sinks.size() > 4)
            sinks.pop_front();
        std::this_thread::yield();
    }
    stop.store(true);
    one.join();
    two.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    sinks.clear();
}

TEST(PipeThreads, BlocksCrossBetweenEnginesWholeAndInOrder) {
    prepareNodeTests();
    ManualRig writer("ordered-writer",
                     graphOf("ordered-w", {pipeNode("Zentrova.PipeSink", "ordered-sink", "ordered")},
                             {connection("inputNode", 0, "ordered-sink", 0)}),
                     2, 128);
    ManualRig reader("ordered-reader",
                     graphOf("ordered-r", {pipeNode("Zentrova.PipeSource", "ordered-source", "ordered")},
                             {connection("ordered-source", 0, "outputNode", 0)}),
                     2, 128);
    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (int k = 1; k <= 3000; ++k) {
            writer.input.fill(static_cast<float>(k));
            writer.process();
        }
        done.store(true);
    });

    int torn = 0, backwards = 0, received = 0;
    float last = 0.0f;
    for (int guard = 0; guard < 1000000; ++guard) {
        const bool finished = done.load();
        reader.process(false);
        const float first = reader.output.storage[0][0];
        if (first != 0.0f) {
            ++received;
            torn += reader.output.allEqual(first) ? 0 : 1;
            backwards += first < last ? 1 : 0;
            last = first;
        }
        if (finished)
            break;
    }
    writing.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(received, 0);
}
