#pragma once

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/Node.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova::test {

// A node without audio buses for data-connection tests ("Test.Events" through TestNodeFactory). It
// emits "tick" with {"value": n} and records what its action "receive" is called with; the action
// "emit" emits a tick with its "value" parameter.
class TestEventNode : public Node {
public:
    TestEventNode();
    explicit TestEventNode(const ZVAnyMap& configuration);

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: listeners run on the calling thread.
    void emitTick(int value);

    uint32_t getReceivedCount() const { return receivedCount_; }
    // The parameters of the last "receive" call (control-side read after the call returned).
    ZVAnyMap getLastReceived() const { return lastReceived_; }

private:
    std::atomic<uint32_t> receivedCount_{0};
    ZVAnyMap lastReceived_;
};

} // namespace zentrova::test
