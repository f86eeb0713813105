/*
 * Sets up what engines have in common: the constructor builds the schema once, registers
 * properties and actions against it, and ties the two texts to strings kept in Impl. Reads of
 * "type" and calls of "getState" get their answer here, while other keys and actions go on to
 * ZentrovaObject. An atomic counter shared by the whole process goes up in the constructor and
 * down in the destructor.
 */
#include <zentrova/engines/Engine.h>

#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/TypeInfoEntry.h>

#include <atomic>

namespace zentrova {

namespace {

constexpr const char* KEY_TYPE = "type";
constexpr const char* KEY_TITLE = "title";
constexpr const char* KEY_DESCRIPTION = "description";
constexpr const char* KEY_IS_RUNNING = "isRunning";
constexpr const char* ACTION_GET_STATE = "getState";

std::atomic<uint32_t> enginesAlive{0};

// Registers a text property kept in `text`, converted from whatever value is written.
void registerTextProperty(Engine& engine, const ZVAnyMap& typeInfo, const char* name, std::string& text) {
    // Both accessors hold `text` by reference, so the string must live as long as the registered
    // property. The constructor passes members of Impl, whose address stays fixed because Impl
    // sits on the heap.
    engine.registerProperty(
        name, getObjectProperty(typeInfo, name),
        ZVAny(ZVAnyGetter([&text]() { return ZVAny(text); })),
        ZVAny(ZVAnySetterWithResult([&text](const ZVAny& value) -> Result<void> {
            text = ZVAny::convert<std::string>(value);
            return {};
        })));
}

} // namespace

class Engine::Impl {
public:
    std::string title_;
    std::string description_;
};

Result<void> Engine::canBeDestroyed() const { return {}; }

Engine::Engine(const std::string& objectID) : ZentrovaObject("engine"), impl_(std::make_unique<Impl>()) {
    enginesAlive.fetch_add(1);
    setObjectID(objectID);
    // getObjectTypeInfo builds the whole map anew on each call, so one copy is made here and
    // serves all the lookups below.
    const ZVAnyMap typeInfo = getObjectTypeInfo();
    // No getter or setter is bound, because this class keeps no running flag to read.
    registerProperty(KEY_IS_RUNNING, getObjectProperty(typeInfo, KEY_IS_RUNNING));
    registerTextProperty(*this, typeInfo, KEY_TITLE, impl_->title_);
    registerTextProperty(*this, typeInfo, KEY_DESCRIPTION, impl_->description_);
    // Declared only: each engine class answers them in its own callAction.
    registerAction("start", getObjectAction(typeInfo, "start"), ZVAnyActionHandler());
    registerAction("stop", getObjectAction(typeInfo, "stop"), ZVAnyActionHandler());
}

Engine::~Engine() {
    // The count falls before impl_ and the base class are destroyed, so another thread may read
    // zero while the last engine is still being torn down.
    enginesAlive.fetch_sub(1);
}

uint32_t Engine::getNumberOfEnginesAlive() {
    return enginesAlive.load();
}

Result<ZVAny> Engine::getValue(const std::string& key) {
    if (key == KEY_TYPE)
        return makeSuccess(ZVAny(getObjectSubtype().value_or(std::string())));
    return ZentrovaObject::getValue(key);
}

Result<ZVAny> Engine::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name != ACTION_GET_STATE)
        return ZentrovaObject::callAction(name, parameters);
    Result<ZVAny> state = ZentrovaObject::callAction(name, parameters);
    // An error from the base is passed on unchanged, without "type" added to it.
    if (state.isError())
        return state;
    ZVAnyMap map = ZVAny::convert<ZVAnyMap>(state.value());
    // getValue is virtual, so an engine class that overrides "type" also changes what the state
    // shows. An error here becomes an empty string and does not fail the whole state.
    const Result<ZVAny> type = getValue(KEY_TYPE);
    map.set(KEY_TYPE, type.isSuccess() ? type.value() : ZVAny(std::string()));
    return makeSuccess(ZVAny(map));
}

ZVAnyMap Engine::getObjectTypeInfo() {
    ZVAnyMap configuration{
        {"graph", ZVAny(ZVAnyMap{
                      {CONFIGURATION_FIELD_NAME, ZVAny("graph")},
                      {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_OBJECT)},
                      {CONFIGURATION_FIELD_DESCRIPTION,
                       ZVAny("The audio graph the engine renders, given as a Zentrova.AudioGraph configuration map. "
                             "May also be set later through the property of the same name.")},
                  })},
    };
    ZVAnyMap properties{
        {"graph",
         TypeInfoEntry::property(
             PROPERTY_TYPE_OBJECT, false,
             "The audio graph attached to the engine. Set with a Zentrova.AudioGraph configuration map; "
             "get returns the attached graph's object ID.")},
        {KEY_IS_RUNNING, TypeInfoEntry::property(PROPERTY_TYPE_BOOLEAN, true,
                                                 "Indicates whether the engine is currently running.")},
        {KEY_TITLE,
         TypeInfoEntry::property(PROPERTY_TYPE_STRING, false, "The title of the engine.", ZVAny(""))},
        {KEY_DESCRIPTION,
         TypeInfoEntry::property(PROPERTY_TYPE_STRING, false, "The description of the engine.", ZVAny(""))},
    };
    // The constructor looks these two actions up by the same literal names, so a rename has to be
    // made in both places.
    ZVAnyMap actions{
        {"start", ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Starts the engine.")}})},
        {"stop", ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Stops the engine.")}})},
    };
    // Moved in rather than listed: a brace list copies each nested map once more.
    ZVAnyMap info;
    info.set(OBJECT_TYPE_FIELD_CONFIGURATION, ZVAny(std::move(configuration)));
    info.set(OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(std::move(properties)));
    info.set(OBJECT_TYPE_FIELD_ACTIONS, ZVAny(std::move(actions)));
    return info;
}

} // namespace zentrova
