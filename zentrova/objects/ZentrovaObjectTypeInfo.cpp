// The type information shared by every object (ZentrovaObject::getObjectTypeInfo), kept apart from
// the object's behaviour because it is long and only descriptive.

#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

namespace zentrova {

namespace {

ZVAny readOnlyBoolean(const char* description) {
    return ZVAny(ZVAnyMap{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
    });
}

ZVAny describingAction(const char* description, const char* returnDescription) {
    return ZVAny(ZVAnyMap{
        {ACTION_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_OBJECT)},
        {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny(returnDescription)},
    });
}

ZVAny requiredParameter(const char* name, const char* description, const char* type) {
    return ZVAny(ZVAnyMap{
        {ACTION_PARAMETER_FIELD_NAME, ZVAny(name)},
        {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_PARAMETER_FIELD_TYPE, ZVAny(type)},
        {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(false)},
    });
}

} // namespace

namespace {

ZVAnyMap builtObjectTypeInfo() {
    ZVAnyMap properties{
        {"hasActions", readOnlyBoolean("Whether the node has actions.")},
        {"hasEvents", readOnlyBoolean("Whether the node has events.")},
    };

    ZVAnyMap setProperty{
        {ACTION_FIELD_DESCRIPTION, ZVAny("Sets a property to a new value by name.")},
        {ACTION_FIELD_PARAMETERS,
         ZVAny(ZVAnyMap{
             {"name", requiredParameter("name", "The name of the property to set.", ACTION_PARAMETER_TYPE_STRING)},
             {"value", requiredParameter("value", "The new value for the property.", ACTION_PARAMETER_TYPE_OBJECT)},
         })},
    };

    ZVAnyMap actions{
        {"getState",
         describingAction("Returns the full state of the object including identity, configuration, and current "
                          "property values.",
                          "The object's state: objectID, objectURI, objectType and objectSubtype, plus a "
                          "configuration map and a properties map holding the current values.")},
        {"getConfiguration", describingAction("Returns the configuration schema for this object.",
                                              "The construction-time parameters this object accepts, keyed by "
                                              "parameter name.")},
        {"getProperties", describingAction("Returns the property schema for this object.",
                                           "The runtime properties this object exposes, keyed by property name.")},
        {"getActions", describingAction("Returns the action schema for this object.",
                                        "The actions this object can perform, keyed by action name.")},
        {"getEvents", describingAction("Returns the event schema for this object.",
                                       "The events this object emits, keyed by event name.")},
        {"setProperty", ZVAny(std::move(setProperty))},
    };

    // Moved in rather than listed: a brace list copies each nested map once more.
    ZVAnyMap info;
    info.set(OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(std::move(properties)));
    info.set(OBJECT_TYPE_FIELD_ACTIONS, ZVAny(std::move(actions)));
    return info;
}

} // namespace

ZVAnyMap ZentrovaObject::getObjectTypeInfo() {
    // Fixed text, built once (and never destroyed, so that it outlives every caller): every object
    // made and every merge of a type's inherited members asks for it, and a copy of the built map
    // costs a fraction of building it.
    static const ZVAnyMap* const info = new ZVAnyMap(builtObjectTypeInfo());
    return *info;
}

} // namespace zentrova
