/*
 * Gives tests a node without audio whose traffic is one event and two actions. The constructor
 * takes each description from getNodeTypeInfo() and ties it to a handler, so the names in both
 * places have to agree. A call of "emit" goes through emitTick() to the "tick" event, while
 * "receive" keeps its parameters and counts the call.
 */
#include "TestEventNode.h"

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova::test {

TestEventNode::TestEventNode() : Node(0, 0) {
    const NodeTypeInfo info = getNodeTypeInfo();
    registerEvent("tick", info.getEvent("tick"));
    registerAction("receive", info.getAction("receive"), [this](const ZVAnyMap& parameters) -> Result<ZVAny> {
        // Stored before the count goes up, so a test that sees the first call counted finds its
        // parameters already written.
        lastReceived_ = parameters;
        ++receivedCount_;
        return ZVAny();
    });
    // Without a "value" parameter the tick carries 0, which is why the schema can mark the
    // parameter optional.
    registerAction("emit", info.getAction("emit"), [this](const ZVAnyMap& parameters) -> Result<ZVAny> {
        emitTick(parameters.get<int>("value", 0));
        return ZVAny();
    });
}

// The map is ignored: this constructor exists so that a factory can build the node like the
// others.
TestEventNode::TestEventNode(const ZVAnyMap&) : TestEventNode() {}

NodeTypeInfo TestEventNode::getNodeTypeInfo() {
    const ZVAnyMap valueParameter{
        {ACTION_PARAMETER_FIELD_NAME, ZVAny("value")},
        {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny("A number.")},
        {ACTION_PARAMETER_FIELD_TYPE, ZVAny(ACTION_PARAMETER_TYPE_INT)},
        {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(true)},
    };
    NodeTypeInfo info;
    info.nodeNamespace = "Test";
    info.type = "Events";
    info.displayName = "Test Events";
    info.description = "Emits ticks and records the actions it receives.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.actions = ZVAnyMap{
        {"receive",
         ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Records its parameters.")},
                        {ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap{{"value", ZVAny(valueParameter)}})}})},
        {"emit",
         ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Emits a tick with the given value.")},
                        {ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap{{"value", ZVAny(valueParameter)}})}})},
    };
    info.events = ZVAnyMap{
        {"tick", ZVAny(ZVAnyMap{
                     {EVENT_FIELD_DESCRIPTION, ZVAny("A tick carrying a number.")},
                     {EVENT_FIELD_DATA,
                      ZVAny(ZVAnyMap{{"value", ZVAny(ZVAnyMap{
                                                   {EVENT_DATA_FIELD_NAME, ZVAny("value")},
                                                   {EVENT_DATA_FIELD_DESCRIPTION, ZVAny("The number.")},
                                                   {EVENT_DATA_FIELD_TYPE, ZVAny(EVENT_DATA_TYPE_INT)},
                                               })}})},
                 })},
    };
    return info;
}

void TestEventNode::emitTick(int value) {
    // The key "value" is the one the event's data schema declares in getNodeTypeInfo().
    emitEvent("tick", ZVAny(ZVAnyMap{{"value", ZVAny(value)}}));
}

} // namespace zentrova::test
