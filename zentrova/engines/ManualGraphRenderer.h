#pragma once

#include <zentrova/engines/Engine.h>

#include <memory>
#include <string>

namespace zentrova {

// The engine of type "Zentrova.Manual": no device and no thread of its own. The host calls the
// action "process" once per block with its own sample buffers, and the graph runs on the calling
// thread.
//
// "process" parameters: "numChannels", "numFrames", "sampleRate" (required, unsigned), and the
// optional "inputBuffer" and "outputBuffer", each a ZVAny of the pointer kind: for one channel the
// samples themselves; for more, either the interleaved block ("isInterleaved" true) or the address
// of an array of channel pointers. Only the pointer kind is accepted, so a number or text from a
// remote request can never become a memory address. Interleaved blocks pass through scratch
// storage allocated at construction; the other forms are handed to the graph without copying.
//
// The graph is started when it is attached and stopped before it is replaced or destroyed. The
// host must not run "process" on two threads at once, nor replace the graph during a call.
class ManualGraphRenderer : public Engine {
public:
    // Scratch capacity for interleaved blocks.
    static constexpr unsigned SCRATCH_CHANNELS = 2;

    // Applies every configuration entry through setValue, in key order; an entry that fails (an
    // exception included) is logged and skipped, so a "graph" that cannot be built leaves the
    // engine without a graph rather than failing its creation.
    ManualGraphRenderer(const std::string& objectID, const ZVAnyMap& config);
    ~ManualGraphRenderer() override;

    // "graph": builds a graph from the configuration map, attaches and starts it. A graph that
    // cannot be built answers "Could not create audio graph. " and the reason (also logged) and the
    // previous graph stays; a value that is not a map throws. A graph that is built but cannot
    // start is let go and its start's error is the answer: the previous graph stays attached and
    // running (it is stopped only once its replacement runs).
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "graph": the attached graph's object ID; "isRunning": whether the attached graph runs.
    Result<ZVAny> getValue(const std::string& key) override;
    // "process": one block; the value is whether the graph processed it.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
