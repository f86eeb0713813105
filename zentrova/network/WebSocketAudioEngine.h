#pragma once

#include <zentrova/engines/Engine.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// The engine of type "Zentrova.WebSocket": a WebSocket server in place of a sound device. Every
// binary message a client sends is one block of mono samples (the WebSocket audio payload); the
// engine runs it through its graph at once and answers with one binary message of the same length
// holding the graph's output. What a block holds on its way (the message as it is read, its reply and
// a sub-block of samples each way, the reply queued to send) counts against the process's buffered-audio budget
// (ResourceLimits) before it is allocated, over every engine together; a block the budget refuses
// ends its connection with a close frame 1013 (try again later), the refusal logged.
//
// Threads: the control thread constructs, configures, starts, stops and destroys the engine; the
// server's network thread runs every block, for all sessions one after another, under the shared
// side of a reader/writer mutex whose exclusive side only the graph's stop takes. Start, stop and
// destruction must not be called from the server's own thread (a session handler).
class WebSocketAudioEngine : public Engine {
public:
    // Takes the lowest free port of the shared port pool (std::runtime_error when it has none),
    // then applies every configuration entry through setValue in key order, ignoring their
    // results; a value that cannot be converted, a port or a rate out of range throws, and no
    // engine is created.
    WebSocketAudioEngine(const std::string& objectID, const ZVAnyMap& configuration);
    // Stops, then gives a pooled port back.
    ~WebSocketAudioEngine() override;

    // Object type "engine", subtype "Zentrova.WebSocket", with "port", "sampleRate" and
    // "hasConnectedClients".
    static ZVAnyMap getObjectTypeInfo();

    // "graph" (a graph configuration; refused while started), "port" (1 to 65535, or 0: the system
    // picks one at start), "sampleRate" (1000 to 768000 Hz). Out of range is refused, not wrapped.
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "port", "sampleRate", "isRunning", "hasConnectedClients".
    Result<ZVAny> getValue(const std::string& key) override;
    // "start", "stop", "getState". A pooled port that another program holds moves "start" on to
    // the pool's next free port (and "port" with it); a port set by the caller is not changed.
    // Under the process's network policy the server binds the policy's host and admits clients
    // as the control server does (see NetworkPolicy).
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Control thread. The port the running server listens on (useful with "port" 0); 0 when stopped.
    uint32_t getListeningPort() const;

    // Network thread (or any thread, for tests and benchmarks). One block: the reply to a payload;
    // empty when the buffered-audio budget refuses what it holds on its way (the refusal logged).
    std::vector<uint8_t> processPayload(const std::vector<uint8_t>& payload);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
