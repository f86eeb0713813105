/*
 * Registers each fixture node class under its own type info, with a creator that builds it from a
 * configuration map.
 */
#include "TestNodeFactory.h"

#include "TestEventNode.h"
#include "TestProcessorNode.h"
#include "TestSinkNode.h"
#include "TestSourceNode.h"

namespace zentrova::test {

namespace {

// NodeClass needs a static getNodeTypeInfo() and a constructor taking a ZVAnyMap.
template <typename NodeClass> void add(NodeFactory& factory) {
    factory.registerNode(NodeClass::getNodeTypeInfo(),
                         [](const ZVAnyMap& configuration) -> std::unique_ptr<Node> {
                             return std::make_unique<NodeClass>(configuration);
                         });
}

} // namespace

TestNodeFactory::TestNodeFactory() {
    add<TestSourceNode>(*this);
    add<TestProcessorNode>(*this);
    add<TestSinkNode>(*this);
    add<TestEventNode>(*this);
}

} // namespace zentrova::test
