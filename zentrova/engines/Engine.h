#pragma once

#include <zentrova/objects/ZentrovaObject.h>

#include <memory>
#include <string>

namespace zentrova {

// Common base of every audio engine (object type "engine"): the editable texts "title" and
// "description", the engine-wide schema ("graph", "isRunning", "start", "stop") and the engine's
// qualified type in its state.
//
// It runs no audio and has no start or stop of its own: each engine class answers "start",
// "stop", "graph" and "isRunning" itself. Control thread, like every object.
class Engine : public ZentrovaObject {
public:
    explicit Engine(const std::string& objectID);
    ~Engine() override;

    // Any thread. Engines constructed and not yet destroyed, in the whole process.
    static uint32_t getNumberOfEnginesAlive();

    // "type": the qualified engine type (the object subtype, "" before one is set).
    Result<ZVAny> getValue(const std::string& key) override;
    // "getState": the object state plus "type".
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Whether the engine may be deleted from the calling thread now. The SDK asks before it lets
    // an engine go and answers a refusal instead of deleting: an engine whose audio thread is the
    // caller (a listener of a node event runs there) could never wait for that thread to leave its
    // graph. Every engine may by default.
    virtual Result<void> canBeDestroyed() const;

    // The members every engine has, without type, subtype or description.
    static ZVAnyMap getObjectTypeInfo();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
