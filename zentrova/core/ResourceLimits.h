#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// Process-wide bounds on what requests may make the SDK create or hold. Each is 0, no limit,
// unless a host sets it, so a library keeps the behaviour its callers expect; the control server
// sets its own defaults when it starts, since its peers are not trusted (`zentrova serve` takes
// options for them), and the command-line host holds its graphs to the server's maxBusesPerNode.
// Every refusal names the limit and its setting.
//
// Any thread: the settings are atomic words; the thread count and the buffered bytes are atomic
// counters.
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
        uint64_t maxOutputBytes = 0;       // bytes in the asset directories together (uploads, renders, recordings)
        uint64_t maxBufferedAudioBytes = 0; // audio held in memory by all players, recorders and streams together
        uint32_t maxEventListeners = 0;     // event listeners clients hold, all sessions together
        uint32_t maxEventListenersPerSession = 0; // event listeners one client session holds
        uint32_t maxBusesPerNode = 0;       // input buses, and output buses, of one node (a graph's own too)
    };

    // A nonzero maxBufferedAudioBytes also sets the process's allocator to return large freed
    // blocks to the system (buffer::BufferAllocator::mapLargeAllocations), so that the memory the
    // process holds follows the count.
    static void set(const Settings& settings);
    static Settings get();

    // The text of a refusal: what + " exceeds the limit of " + limit + " (setting " + setting + ")".
    static std::string refusal(const std::string& what, const std::string& limit, const std::string& setting);
    // For a bus count `key` gives a node (a graph's own buses included): nothing within
    // maxBusesPerNode (or without it), else "<key> of <count> exceeds the limit of 64 buses per
    // node (setting maxBusesPerNode)".
    static std::optional<std::string> busCountRefusal(const std::string& key, uint32_t count);
    // "60 seconds", "0.5 seconds": a limit in seconds as refusals show it.
    static std::string describeSeconds(double seconds);

    // Decoded audio. True when `samples` 32-bit samples fit the limit (and, inside a DecodingInto
    // scope, the buffered-audio limit, their bytes then counted); otherwise the refusal is
    // logged at error level and kept for this thread (takeRefusal), so the caller that only
    // learns "decoding failed" can say why. `whole`: the count is the file's (from its header),
    // not what decoding has reached so far.
    static bool admitsDecodedSamples(uint64_t samples, bool whole = true);
    // This thread's last refusal, once; empty when there is none.
    static std::string takeRefusal();
    // Logs a refusal made elsewhere at error level and keeps it for this thread, as above.
    static void keepRefusal(const std::string& text);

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

    // Audio held in memory whose size or number requests choose: decoded files and the buffers of
    // players, diagnostic recorders' sample stores, recorder rings, stream queues. All of it is
    // counted together against maxBufferedAudioBytes, from before it is allocated until it is
    // freed. An owner holds one as a member declared before the storage it counts, so the count
    // is taken first and given back last.
    class BufferedAudio {
    public:
        BufferedAudio() = default;
        // Throws std::runtime_error with the refusal, naming `what`, when `bytes` more would pass
        // the limit.
        BufferedAudio(uint64_t bytes, const std::string& what);
        ~BufferedAudio();
        BufferedAudio(BufferedAudio&& other) noexcept;
        BufferedAudio& operator=(BufferedAudio&& other) noexcept;
        BufferedAudio(const BufferedAudio&) = delete;
        BufferedAudio& operator=(const BufferedAudio&) = delete;

        // Makes the count `bytes`. Growing past the limit is refused: false, the refusal logged
        // and kept for this thread (takeRefusal), and the count stays as it was. Shrinking always
        // succeeds.
        bool resize(uint64_t bytes, const std::string& what);
        // As resize, for a thread that may not allocate (the audio thread): nothing is built or
        // logged when growing is refused.
        bool tryResize(uint64_t bytes) noexcept;
        uint64_t bytes() const { return bytes_; }

    private:
        uint64_t bytes_ = 0;
    };
    static uint64_t bufferedAudioBytesHeld();

    // A count of buffered audio that two threads may grow at once: a node's storage reserved by a
    // property set on the control thread and by a negotiation on the audio thread. It only grows
    // (storage kept when a shorter one would do keeps its count); all of it is given back when it
    // goes, after what it counts.
    class BufferedAudioReserve {
    public:
        BufferedAudioReserve() = default;
        ~BufferedAudioReserve();
        BufferedAudioReserve(const BufferedAudioReserve&) = delete;
        BufferedAudioReserve& operator=(const BufferedAudioReserve&) = delete;

        // Makes the count at least `bytes`: false, the count as it was, when that would pass the
        // limit. Builds and logs nothing: for the audio thread.
        bool reserve(uint64_t bytes) noexcept;
        // As reserve; a refusal answers its text, naming `what`, and logs nothing.
        std::optional<std::string> reserve(uint64_t bytes, const std::string& what);
        uint64_t bytes() const noexcept { return bytes_.load(); }

    private:
        std::atomic<uint64_t> bytes_{0};
    };

    // For owners whose count moves on several threads at once, which a BufferedAudio cannot follow
    // (a connection's send queue). takeBufferedAudio counts `bytes` more, or answers the refusal
    // naming `what` and counts nothing when that would pass the limit; addBufferedAudio counts
    // them whatever the limit (what is small and must be held, a pong or a close frame);
    // giveBackBufferedAudio counts off what either counted.
    static std::optional<std::string> takeBufferedAudio(uint64_t bytes, const char* what);
    // As takeBufferedAudio, for a thread that may not allocate (the audio thread): true when the
    // bytes were counted; a refusal builds no text.
    static bool tryTakeBufferedAudio(uint64_t bytes) noexcept;
    static void addBufferedAudio(uint64_t bytes);
    static void giveBackBufferedAudio(uint64_t bytes);

    // The event listeners one client session holds (a control session's JSON-RPC processor),
    // counted against maxEventListenersPerSession, every session's together against
    // maxEventListeners, and their storage against maxBufferedAudioBytes, the one budget of what
    // peers make the process hold in memory: a peer's listeners with long names would otherwise
    // hold it all the same. Its owner's thread only (one at a time); the process's count is atomic.
    class EventListeners {
    public:
        EventListeners() = default;
        // Gives back every listener still counted.
        ~EventListeners();
        EventListeners(const EventListeners&) = delete;
        EventListeners& operator=(const EventListeners&) = delete;

        // Counts one more listener whose storage takes `bytes`; when that would pass a limit,
        // counts nothing and answers the refusal naming its setting.
        std::optional<std::string> take(uint64_t bytes);
        // Gives back one listener counted with `bytes`.
        void giveBack(uint64_t bytes);
        uint32_t count() const { return count_; }
        uint64_t bytes() const { return bytes_; }

    private:
        uint32_t count_ = 0;
        uint64_t bytes_ = 0;
    };
    static uint32_t eventListenersHeld();

    // While one lives on a thread, decoded audio that admitsDecodedSamples admits on that thread
    // is first counted into `into` (grown to what the decoding declares, or has reached), so a
    // file that would take the buffered audio past its limit is refused before its samples are
    // allocated. Scopes do not nest: an inner one is ignored.
    class DecodingInto {
    public:
        DecodingInto(BufferedAudio& into, std::string what);
        ~DecodingInto();
        DecodingInto(const DecodingInto&) = delete;
        DecodingInto& operator=(const DecodingInto&) = delete;

    private:
        bool active_ = false;
    };
};

} // namespace zentrova
