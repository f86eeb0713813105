#pragma once

#include <zentrova/graph/NodeFactory.h>

#include <string>

namespace zentrova::test {

// Node factory with the prefix "Test" for the fixture nodes: "Test.Source", "Test.Processor",
// "Test.Sink" and "Test.Events", each built from its configuration map. Hand it to
// ZentrovaObjectFactory::addNodeFactory (once per process; a second one is refused by prefix).
class TestNodeFactory : public NodeFactory {
public:
    static constexpr const char* PREFIX = "Test";

    TestNodeFactory();
    std::string getNodeTypePrefix() const override { return PREFIX; }
};

} // namespace zentrova::test
