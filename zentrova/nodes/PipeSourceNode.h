#pragma once

#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <cstdint>
#include <string>

namespace zentrova {

class Pipe;

// The built-in node "Zentrova.PipeSource": outputs the block waiting in the pipe whose ID its
// property "pipeID" names. A block is read at most once, so several sources of one pipe share its
// blocks. Without a fresh block (or without the pipe) the output is silent and produce answers false.
//
// The source resolves its pipe on the audio thread without waiting: at negotiation and whenever the
// pipe registry changed, with a try_lock of the registry's mutex, keeping the pipe it has when the
// mutex is busy. It holds the pipe it resolved, so a pipe whose sink is gone stays valid until the
// source lets it go; the registry frees it on a control thread. Its ID lives under the registry's
// mutex.
//
// Control thread: construction, destruction, "pipeID". Audio thread: setBusFormat and produce.
class PipeSourceNode : public SingleBusAudioSourceNode {
public:
    // The configuration is not read.
    explicit PipeSourceNode(const ZVAnyMap& config);
    ~PipeSourceNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread.
    std::string getPipeID() const;
    void setPipeID(const std::string& pipeID);

    // Audio thread. The pipe named by the ID as last resolved, or null. An empty ID logs
    // "[PipeSourceNode] Pipe ID is not set." (rate-limited, it may repeat on every block).
    Pipe* getPipe() noexcept;

    // False without a pipe or above 48000 frames (logged); else the pipe takes the format.
    bool setBusFormat(AudioBusFormat& output) override;
    bool produce(AudioBus& output) noexcept override;

private:
    enum class Resolution : uint8_t { Unknown, NoID, Resolved };
    void resolve() noexcept;

    // Guarded by the registry's mutex.
    std::string pipeID_;
    // Audio thread (and the destructor).
    Pipe* pipe_ = nullptr;
    uint64_t seenGeneration_ = 0;
    Resolution resolution_ = Resolution::Unknown;
    LogRateLimiter noIDLog_;
};

} // namespace zentrova
