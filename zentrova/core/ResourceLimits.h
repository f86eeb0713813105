#pragma once

#include <cstdint>
#include <string>

namespace zentrova {

// Process-wide bounds on what requests may make the SDK create or hold. Each is 0, no limit,
// unless a host sets it, so a library keeps the behaviour its callers expect; the control server
// sets its own defaults when it starts, since its peers are not trusted (`zentrova serve` takes
// options for them). Every refusal names the limit and its setting.
//
// Any thread: the settings are atomic words; the thread count is an atomic counter.
class ResourceLimits {
public:
    ResourceLimits() = delete;

    struct Settings {
        uint64_t maxDecodedAudioBytes = 0; // decoded samples one file may become in memory
        uint32_t maxEngines = 0;           // engines alive at once
        uint32_t maxNodesPerGraph = 0;     // nodes one graph holds, its input and output included
        double maxSampleSeconds = 0;       // a diagnostic recorder's "sampleSeconds"
        uint32_t maxNodeThreads = 0;       // threads held by stream players and WebSocket nodes
        double maxRenderSeconds = 0;       // seconds of audio one offline render may produce
        uint64_t maxOutputBytes = 0;       // bytes in the output asset directory (uploads, renders)
    };

    static void set(const Settings& settings);
    static Settings get();

    // The text of a refusal: what + " exceeds the limit of " + limit + " (setting " + setting + ")".
    static std::string refusal(const std::string& what, const std::string& limit, const std::string& setting);
    // "60 seconds", "0.5 seconds": a limit in seconds as refusals show it.
    static std::string describeSeconds(double seconds);

    // Decoded audio. True when `samples` 32-bit samples fit the limit; otherwise the refusal is
    // logged at error level and kept for this thread (takeRefusal), so the caller that only
    // learns "decoding failed" can say why. `whole`: the count is the file's (from its header),
    // not what decoding has reached so far.
    static bool admitsDecodedSamples(uint64_t samples, bool whole = true);
    // This thread's last refusal, once; empty when there is none.
    static std::string takeRefusal();

    // The threads a stream player or WebSocket node runs, counted against maxNodeThreads from its
    // construction to its destruction. A node holds one as a member, taken before it starts a
    // thread.
    class NodeThreads {
    public:
        NodeThreads() = default;
        // Throws std::runtime_error with the refusal, naming `who`, when `count` more threads
        // would pass the limit.
        NodeThreads(uint32_t count, const std::string& who);
        ~NodeThreads();
        NodeThreads(NodeThreads&& other) noexcept;
        NodeThreads& operator=(NodeThreads&& other) noexcept;
        NodeThreads(const NodeThreads&) = delete;
        NodeThreads& operator=(const NodeThreads&) = delete;

    private:
        uint32_t count_ = 0;
    };
    static uint32_t nodeThreadsHeld();
};

} // namespace zentrova
