#pragma once

// A manual engine running one stream player node into the graph output, rendered in blocks of 128
// interleaved stereo frames.

#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/media/stream/StreamPlayerNode.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "StreamTestSupport.h"

#include <chrono>
#include <thread>

namespace zentrova::test {

class StreamEngineRig {
public:
    static constexpr uint32_t kBlock = 128;

    StreamEngineRig(uint32_t rate, const std::string& url) : rate_(rate) {
        static int count = 0;
        const std::string id = "stream-" + std::to_string(++count);
        ZVAnyMap nodeConfig;
        if (!url.empty())
            nodeConfig.set("url", ZVAny(url));
        const ZVAnyMap graph{
            {"config", ZVAny(ZVAnyMap{
                           {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.StreamPlayer")},
                                                                      {"id", ZVAny(id)},
                                                                      {"config", ZVAny(nodeConfig)}})})},
                           {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id)},
                                                                            {"destinationNode", ZVAny("outputNode")}})})},
                       })},
        };
        engine_ = std::make_unique<ManualGraphRenderer>("e-" + id, ZVAnyMap{{"graph", ZVAny(graph)}});
        auto found = ZentrovaObjectStore::getInstance().findObjectByID(id);
        node_ = found ? dynamic_cast<StreamPlayerNode*>(*found) : nullptr;
    }

    StreamPlayerNode* node() const { return node_; }
    uint32_t rate() const { return rate_; }

    // Renders one block and appends it to out (interleaved).
    bool block(std::vector<float>& out) {
        std::vector<float> input(kBlock * 2, 0.0f), output(kBlock * 2, -9.0f);
        ZVAnyMap params{{"numChannels", ZVAny(2u)}, {"numFrames", ZVAny(kBlock)}, {"sampleRate", ZVAny(rate_)},
                        {"isInterleaved", ZVAny(true)}};
        params.set("inputBuffer", ZVAny(input.data()));
        params.set("outputBuffer", ZVAny(output.data()));
        const bool ok = engine_->callAction("process", params).isSuccess();
        out.insert(out.end(), output.begin(), output.end());
        return ok;
    }

    // Renders `frames` frames (whole blocks).
    std::vector<float> render(uint32_t frames) {
        std::vector<float> out;
        for (uint32_t done = 0; done < frames; done += kBlock)
            EXPECT_TRUE(block(out));
        return out;
    }

    // Renders blocks (waiting a little between silent ones, for the network) until one is not
    // silent; the frames rendered until then, or -1 when none came within the limit.
    long renderUntilSound(std::chrono::milliseconds limit = std::chrono::milliseconds(6000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        long frames = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<float> out;
            block(out);
            frames += kBlock;
            for (float s : out)
                if (s != 0.0f)
                    return frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    // Waits (bounded) until the node's streamer holds at least `packets` packets, so a test that
    // renders far ahead of the first sound never outruns a download still in flight.
    bool waitForPackets(size_t packets, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (node_->getStreamer()->getQueuedPacketCount() < packets) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    ZentrovaObject& object() { return *node_; }

private:
    uint32_t rate_;
    std::unique_ptr<ManualGraphRenderer> engine_;
    StreamPlayerNode* node_ = nullptr;
};

} // namespace zentrova::test
