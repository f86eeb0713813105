// The host's road to a block, Zentrova::callAction(engineID, "process", parameters) with the
// parameters built once, allocates nothing in the steady state: planar, interleaved and mono,
// through a chain of gain nodes at rest and gliding.
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/AllocationCounter.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Long enough that an allocation made per node would show up several times in each block.
constexpr int kGains = 8;

// Wires inputNode to prefix0, on through prefix7, and then to outputNode: 8 gains and 9
// connections. The node IDs follow from the prefix, which is how the tests find the first gain
// again as prefix + "0"; each engine therefore gets a prefix of its own.
ZVAnyMap gainChain(const std::string& prefix) {
    ZVAnyVector nodes;
    ZVAnyVector connections;
    std::string previous = "inputNode";
    for (int i = 0; i < kGains; ++i) {
        const std::string id = prefix + std::to_string(i);
        nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"objectID", ZVAny(id)}}));
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny(id)}}));
        previous = id;
    }
    // After the loop, previous names the last gain, so this closes the chain.
    connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny("outputNode")}}));
    // Named IDs leave the numbering of engines and graphs to the other tests of the program.
    return ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                    {"objectID", ZVAny(prefix + "engine")},
                    {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{"objectID", ZVAny(prefix + "graph")},
                                                                       {"nodes", ZVAny(nodes)},
                                                                       {"connections", ZVAny(connections)}})}})}};
}

class ManualEngineAllocationTest : public ::testing::Test {
protected:
    ManualEngineAllocationTest() {
        // The SDK is shared by the whole process, so another test may already have started it. The
        // check is an EXPECT because a fatal ASSERT returns from its function, which a constructor
        // does not permit.
        if (!ZentrovaSDK::isInitialized()) {
            EXPECT_TRUE(Zentrova::initialize({{"tempDirPath", ZVAny(scratch.path() + "/tmp")}}).isSuccess());
        }
    }
    test::ScratchDirectory scratch;
};

} // namespace

TEST_F(ManualEngineAllocationTest, SteadyBlocksThroughTheFacadeAllocateNothing) {
    struct Case {
        const char* name;
        unsigned channels;
        bool interleaved;
    };
    constexpr unsigned frames = 128;
    // Mono is a case of its own because its buffer is passed differently from planar stereo,
    // although neither is interleaved.
    for (const Case c : {Case{"planar", 2, false}, Case{"interleaved", 2, true}, Case{"mono", 1, false}}) {
        const std::string prefix = std::string("alloc-") + c.name + "-";
        const Result<std::string> created = Zentrova::createEngine(gainChain(prefix));
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        const std::string engineID = created.value();

        std::vector<std::vector<float>> in(c.channels, std::vector<float>(frames, 0.5f));
        std::vector<std::vector<float>> out(c.channels, std::vector<float>(frames, 0.0f));
        std::vector<float> interleavedIn(frames * c.channels, 0.5f), interleavedOut(frames * c.channels);
        std::vector<float*> inPointers, outPointers;
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            inPointers.push_back(in[ch].data());
            outPointers.push_back(out[ch].data());
        }
        // One float* parameter carries three shapes. Interleaved and mono pass the samples
        // themselves; planar stereo passes the address of an array of two channel pointers, cast
        // to float*. The reader can tell them apart only by numChannels and isInterleaved, so
        // these must match the buffers.
        float* input = c.interleaved ? interleavedIn.data()
                       : c.channels == 1 ? in[0].data()
                                         : reinterpret_cast<float*>(inPointers.data());
        float* output = c.interleaved ? interleavedOut.data()
                        : c.channels == 1 ? out[0].data()
                                          : reinterpret_cast<float*>(outPointers.data());
        // The map holds raw pointers into the vectors above, so those must be neither resized nor
        // destroyed while blocks are processed.
        const ZVAnyMap params{{"numChannels", ZVAny(c.channels)}, {"numFrames", ZVAny(frames)},
                              {"sampleRate", ZVAny(48000u)},     {"isInterleaved", ZVAny(c.interleaved)},
                              {"inputBuffer", ZVAny(input)},     {"outputBuffer", ZVAny(output)}};

        // The first block negotiates formats and takes buffers.
        ASSERT_TRUE(Zentrova::callAction(engineID, "process", params).isSuccess());
        ZentrovaObject* firstGain = *ZentrovaObjectStore::getInstance().findObjectByID(prefix + "0");
        // The resting pass has to come first, since the gain change made for the second pass stays
        // in force. That write happens before counting starts, so only the blocks themselves are
        // measured.
        for (const bool gliding : {false, true}) {
            if (gliding) {
                ASSERT_TRUE(firstGain->setValue("gain", ZVAny(0.25f)).isSuccess());
            }
            uint64_t allocations = 0;
            bool processed = true;
            {
                // The count is read while the counter is still alive, and the expectations wait
                // until its scope has ended, so that work done by the test framework is not
                // counted.
                test::AllocationCounter counter;
                for (int b = 0; b < 16; ++b) {
                    const Result<ZVAny> result = Zentrova::callAction(engineID, "process", params);
                    // Success of the call is not enough: the value it returns must also convert to
                    // true. Both are folded into one flag to keep assertions out of the counted
                    // loop.
                    processed = processed && result.isSuccess() && ZVAny::convert<bool>(result.value());
                }
                allocations = counter.getAllocationCount();
            }
            EXPECT_TRUE(processed) << c.name;
            EXPECT_EQ(allocations, 0u) << c.name << (gliding ? " gliding" : " at rest");
        }
        // The final sample of the last channel, for interleaved stereo index 128 * 2 - 1 = 255.
        // The output started at zero, so a value above 0 shows that signal came through, and one
        // below the input's 0.5 shows that the new gain took effect.
        const float last = c.interleaved ? interleavedOut.back() : out[c.channels - 1].back();
        EXPECT_GT(last, 0.0f) << c.name;
        EXPECT_LT(last, 0.5f) << c.name << ": the first gain glides toward 0.25";
        EXPECT_TRUE(Zentrova::destroyEngine(engineID).isSuccess());
    }
}

// A host moving a fader writes a number property many times a second, through the facade by ID or
// by URI, or on the object itself: none of these writes may allocate, and each must land.
TEST_F(ManualEngineAllocationTest, WritingANumberPropertyAllocatesNothing) {
    const std::string prefix = "alloc-write-";
    const Result<std::string> created = Zentrova::createEngine(gainChain(prefix));
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    ZentrovaObject* gain = *ZentrovaObjectStore::getInstance().findObjectByID(prefix + "0");
    const std::string id = gain->getObjectID();
    const std::string uri = gain->getURI();
    // If ID and URI were equal, the first two roads below would test the same lookup.
    ASSERT_NE(id, uri);
    const std::string key = "gain";
    // Made ahead of the loop so that building a value is never counted as part of a write. Both
    // numbers are exact in binary, which allows the exact comparison at the end.
    const ZVAny values[2] = {ZVAny(0.25f), ZVAny(0.75f)};

    struct Road {
        const char* name;
        std::function<Result<void>(const ZVAny&)> write;
    };
    // The lambdas capture id, uri, key and gain by reference, and are wrapped in std::function
    // here, outside the counted section, because wrapping may itself allocate.
    const Road roads[] = {
        {"facade by ID", [&](const ZVAny& v) { return Zentrova::setValue(id, key, v); }},
        {"facade by URI", [&](const ZVAny& v) { return Zentrova::setValue(uri, key, v); }},
        {"object", [&](const ZVAny& v) { return gain->setValue(key, v); }},
    };
    for (const Road& road : roads) {
        // An uncounted first write lets one-time work happen before counting, and leaves the gain
        // at 0.25.
        ASSERT_TRUE(road.write(values[0]).isSuccess()) << road.name;
        uint64_t allocations = 0;
        bool written = true;
        {
            test::AllocationCounter counter;
            // Starting at 1 makes the first counted write 0.75, so each write differs from the
            // value before it and none could be skipped as unchanged. The write stands to the left
            // of &&, so it still runs after an earlier failure.
            for (int i = 1; i <= 64; ++i)
                written = road.write(values[i % 2]).isSuccess() && written;
            allocations = counter.getAllocationCount();
        }
        EXPECT_TRUE(written) << road.name;
        EXPECT_EQ(allocations, 0u) << road.name;
        // The last write (an even count) set 0.25.
        EXPECT_EQ(ZVAny::convert<float>(gain->getValue(key).value()), 0.25f) << road.name;
    }
    EXPECT_TRUE(Zentrova::destroyEngine(created.value()).isSuccess());
}
