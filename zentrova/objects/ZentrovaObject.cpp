/*
 * Implements the base object: its identity, its parent link and its registries of configuration,
 * properties, actions and events, held in a private Impl. Reads and writes go by key; identity
 * keys are handled here, others by the property registry, and an unknown key gives an error.
 * Actions run the same way, built-in names first. The setProperty action leads into setValue, and
 * a property without stored value and getter leads back into getValue. A changed ID or parent is
 * reported to ZentrovaObjectStore, which the destructor also calls.
 */
#include <zentrova/objects/ZentrovaObject.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ActionRegistry.h>
#include <zentrova/objects/ConfigurationList.h>
#include <zentrova/objects/EventRegistry.h>
#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/PropertyRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <string_view>

namespace zentrova {

namespace {

// buildState writes all five keys. getValue answers only objectID and objectType itself, and
// setValue handles only objectID.
constexpr const char* KEY_OBJECT_ID = "objectID";
constexpr const char* KEY_OBJECT_TYPE = "objectType";
constexpr const char* KEY_OBJECT_SUBTYPE = "objectSubtype";
constexpr const char* KEY_OBJECT_URI = "objectURI";
constexpr const char* KEY_ID = "id";

constexpr const char* PROPERTY_HAS_ACTIONS = "hasActions";
constexpr const char* PROPERTY_HAS_EVENTS = "hasEvents";

constexpr const char* ACTION_SET_PROPERTY = "setProperty";
// The names from here down are answered by callAction before it looks in the action registry,
// while setProperty is registered there by the constructor.
constexpr const char* ACTION_GET_STATE = "getState";
constexpr const char* ACTION_GET_CONFIGURATION = "getConfiguration";
constexpr const char* ACTION_GET_PROPERTIES = "getProperties";
constexpr const char* ACTION_LIST_ACTIONS = "getActions";
constexpr const char* ACTION_GET_EVENTS = "getEvents";

constexpr const char* PARAMETER_NAME = "name";
constexpr const char* PARAMETER_VALUE = "value";

Error invalidKey(const std::string& key) {
    return Error{"Key `" + key + "` is not a valid key."};
}

// The schema entries every object registers. The type information they come from is the same for
// every object, so it is read once per process instead of being rebuilt by each constructor; the
// entries are never destroyed, so objects built during static destruction still find them.
struct BaseMemberEntries {
    std::shared_ptr<const ZVAnyMap> hasActions;
    std::shared_ptr<const ZVAnyMap> hasEvents;
    std::shared_ptr<const ZVAnyMap> setProperty;
};

const BaseMemberEntries& baseMemberEntries() {
    // Initialised by the first caller; C++ makes threads that arrive meanwhile wait, so the type
    // information is read once.
    static const BaseMemberEntries* entries = [] {
        const ZVAnyMap typeInfo = ZentrovaObject::getObjectTypeInfo();
        return new BaseMemberEntries{
            std::make_shared<const ZVAnyMap>(getObjectProperty(typeInfo, PROPERTY_HAS_ACTIONS)),
            std::make_shared<const ZVAnyMap>(getObjectProperty(typeInfo, PROPERTY_HAS_EVENTS)),
            std::make_shared<const ZVAnyMap>(getObjectAction(typeInfo, ACTION_SET_PROPERTY))};
    }();
    return *entries;
}

} // namespace

class ZentrovaObject::Impl : public PropertyRegistryValueDelegate {
public:
    Impl(ZentrovaObject* owner, const std::string& type) : owner_(owner), objectType_(type) {
        properties_.setValueDelegate(this);
    }

    // A property without stored value and getter is answered by the most-derived getValue.
    Result<ZVAny> getValueForProperty(const std::string& name) override { return owner_->getValue(name); }

    // Not owned: points back at the object that made this Impl, so that the delegate call can
    // reach its getValue.
    ZentrovaObject* owner_;
    // Empty after construction, which sets only the type; setObjectID fills it.
    std::string objectID_;
    std::string objectType_;
    // No value differs from an empty text: without a value the state carries an empty ZVAny.
    std::optional<std::string> objectSubtype_;
    // Not owned; null for an object without a parent. setParentObject keeps the chain free of
    // loops, without which the recursion in getURI would not end.
    ZentrovaObject* parent_ = nullptr;
    ConfigurationList configuration_;
    PropertyRegistry properties_;
    ActionRegistry actions_;
    EventRegistry events_;
};

ZentrovaObject::ZentrovaObject(const std::string& objectType) : impl_(std::make_unique<Impl>(this, objectType)) {
    const BaseMemberEntries& entries = baseMemberEntries();

    // The getter asks the registry at each read, so the answer is not fixed at construction, when
    // a subclass has yet to register its members.
    registerSharedProperty(PROPERTY_HAS_ACTIONS, entries.hasActions,
                           ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> {
                               return makeSuccess(ZVAny(impl_->actions_.hasActions()));
                           })));
    registerSharedProperty(PROPERTY_HAS_EVENTS, entries.hasEvents,
                           ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> {
                               return makeSuccess(ZVAny(impl_->events_.hasEvents()));
                           })));
    registerSharedAction(
        ACTION_SET_PROPERTY, entries.setProperty, [this](const ZVAnyMap& parameters) -> Result<ZVAny> {
            if (!parameters.hasKey(PARAMETER_NAME) || !parameters.hasKey(PARAMETER_VALUE))
                return Error{"setProperty requires 'name' and 'value' parameters."};
            const std::string key = ZVAny::convert<std::string>(parameters.getAny(PARAMETER_NAME));
            // Goes through setValue, not straight to the property registry, so a write to objectID
            // by this action meets the same checks for empty, reserved and taken IDs.
            Result<void> written = setValue(key, parameters.getAny(PARAMETER_VALUE));
            if (written.isError())
                return written.error();
            // The action has no result of its own, so success is an empty value.
            return makeSuccess(ZVAny());
        });
}

ZentrovaObject::~ZentrovaObject() {
    // Asked once and ahead of the string joins, so both messages appear or neither does, and no
    // text is built while debug output is off.
    const bool debug = Logger::isEnabled(LogLevel::Debug);
    if (debug)
        Logger::debug("[ZentrovaObject] Destructing " + impl_->objectType_ + " object with ID: " + impl_->objectID_);
    // The store is called while impl_ still exists, since members are destroyed after this body;
    // ID and URI can still be read. Subclass parts are already gone, so a virtual call made from
    // here on ends in this class's version.
    ZentrovaObjectStore::getInstance().deleteObject(this);
    if (debug)
        Logger::debug("[ZentrovaObject] Destructed object with ID: " + impl_->objectID_);
}

Result<void> ZentrovaObject::setValue(const std::string& key, const ZVAny& value) {
    // As a view the lengths are compared first: every other key is told apart without a scan.
    if (key == std::string_view(KEY_OBJECT_ID)) {
        const std::string objectID = ZVAny::convert<std::string>(value);
        // An empty ID cannot be filed or addressed, and the root's ID is the first segment of
        // every URI in the system: renaming it would orphan every address handed out so far.
        if (objectID.empty())
            return Error{"Object ID must not be empty."};
        if (auto reserved = checkReservedObjectID(objectID))
            return *reserved;
        // Writing the root's present ID again is no error: it passes here and setObjectID returns
        // early.
        if (impl_->objectType_ == ROOT_OBJECT_TYPE && objectID != impl_->objectID_)
            return Error{"The object ID of the SDK root object cannot be changed."};
        // Lookups by ID answer the first object filed under it, so a second object of the same ID
        // (a renamed engine beside another, or beside the root itself) could no longer be reached.
        if (objectID != impl_->objectID_) {
            // Looked up only for a real change; otherwise an object already filed in the store
            // would find itself and refuse its own ID.
            if (ZentrovaObjectStore::getInstance().findObjectByID(objectID))
                return Error{"An object with ID \"" + objectID + "\" already exists."};
        }
        // setObjectID makes none of the checks above, so they have to come first.
        setObjectID(objectID);
        return {};
    }
    // One call both asks whether the property is registered and writes it. No result means an
    // unknown name; a result holds the outcome of the write, which may itself be an error.
    if (std::optional<Result<void>> written = impl_->properties_.setPropertyValueIfRegistered(key, value))
        return std::move(*written);
    // objectType ends here too unless a property is registered under that name: getValue answers
    // it, but no branch above writes it.
    return invalidKey(key);
}

bool ZentrovaObject::answersValueAtOnce(ValueAccess, const std::string&) const {
    // A registered property's getter or setter may do anything, and a subclass may take any key
    // first.
    return false;
}

Result<ZVAny> ZentrovaObject::getValue(const std::string& key) {
    // The identity keys are compared first, so a property registered under one of them cannot hide
    // it.
    if (key == KEY_OBJECT_ID)
        return makeSuccess(ZVAny(impl_->objectID_));
    if (key == KEY_OBJECT_TYPE)
        return makeSuccess(ZVAny(impl_->objectType_));
    // For a property without stored value and getter the registry asks its delegate, which calls
    // getValue again. A subclass that answers such a property must do so before it passes the key
    // on to this method.
    if (impl_->properties_.hasProperty(key))
        return impl_->properties_.getPropertyValue(key);
    return invalidKey(key);
}

Result<ZVAny> ZentrovaObject::callAction(const std::string& name, const ZVAnyMap& parameters) {
    // Built-in names win over the registry, so an action registered under one of them is not
    // reached from here. They ignore the parameters, which matter only to registered actions.
    if (name == ACTION_GET_STATE)
        return makeSuccess(ZVAny(buildState()));
    if (name == ACTION_GET_CONFIGURATION)
        return makeSuccess(ZVAny(impl_->configuration_.getConfigurations()));
    if (name == ACTION_GET_PROPERTIES)
        return makeSuccess(ZVAny(impl_->properties_.getProperties()));
    if (name == ACTION_LIST_ACTIONS)
        return makeSuccess(ZVAny(impl_->actions_.getActions()));
    if (name == ACTION_GET_EVENTS)
        return makeSuccess(ZVAny(impl_->events_.getEvents()));
    if (impl_->actions_.hasAction(name))
        return impl_->actions_.callAction(name, parameters);
    return Error{"Action `" + name + "` is not a valid action."};
}

ZVAnyMap ZentrovaObject::buildState() {
    ZVAnyMap state;
    state.set(KEY_OBJECT_ID, ZVAny(impl_->objectID_));
    // For an object with neither ID nor parent this logs a warning and gives an empty text, so the
    // state can still be built.
    state.set(KEY_OBJECT_URI, ZVAny(getURI()));
    state.set(KEY_OBJECT_TYPE, ZVAny(impl_->objectType_));
    // The key is set even without a subtype, so readers find the same set of keys in every state.
    state.set(KEY_OBJECT_SUBTYPE, impl_->objectSubtype_ ? ZVAny(*impl_->objectSubtype_) : ZVAny());
    state.set(KEY_ID, ZVAny(impl_->objectID_));
    state.set(OBJECT_TYPE_FIELD_CONFIGURATION, ZVAny(impl_->configuration_.getConfigurationValues()));
    state.set(OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(impl_->properties_.getPropertyValues()));
    return state;
}

std::optional<Error> ZentrovaObject::checkReservedObjectID(const std::string& objectID) {
    // An object under the wildcard's name could not be listened to alone, and a listener meant for
    // every object would become one for it.
    if (objectID == WILDCARD_OBJECT_ID)
        return Error{"Object ID \"*\" is reserved: event listeners read it as every object."};
    return std::nullopt;
}

std::string ZentrovaObject::getObjectID() const {
    return impl_->objectID_;
}

void ZentrovaObject::setObjectID(const std::string& objectID) {
    // An unchanged ID is not reported to the store as a change of address.
    if (objectID == impl_->objectID_)
        return;
    // The new ID must be in place before the store is told, so that it meets the new address if it
    // asks the object.
    impl_->objectID_ = objectID;
    ZentrovaObjectStore::getInstance().objectAddressDidChange(this);
}

const std::string& ZentrovaObject::getObjectType() const {
    return impl_->objectType_;
}

const std::optional<std::string>& ZentrovaObject::getObjectSubtype() const {
    // A reference to the member: it shows later changes and ends with the object.
    return impl_->objectSubtype_;
}

void ZentrovaObject::setObjectSubtype(const std::optional<std::string>& subtype) {
    // The subtype is no part of the URI, so unlike a new ID or parent it is not reported to the
    // store.
    impl_->objectSubtype_ = subtype;
}

ZentrovaObject* ZentrovaObject::getParentObject() const {
    return impl_->parent_;
}

bool ZentrovaObject::setParentObject(ZentrovaObject* parent) {
    // Walks from the new parent to the top. With a node under an engine under a root, making the
    // node the root's parent meets the root after node and engine and is refused. An object given
    // as its own parent is caught in the first step; null skips the loop and detaches the object.
    for (const ZentrovaObject* ancestor = parent; ancestor != nullptr; ancestor = ancestor->impl_->parent_) {
        if (ancestor == this) {
            Logger::error("[ZentrovaObject] Refused parent for object with ID '" + impl_->objectID_ +
                          "': it would make the object its own ancestor.");
            // Nothing has been written yet, so the old parent stays in place.
            return false;
        }
    }
    // The same parent again counts as success without a report. On a change the URIs of the
    // objects below change as well, but only this object is reported.
    if (parent != impl_->parent_) {
        impl_->parent_ = parent;
        ZentrovaObjectStore::getInstance().objectAddressDidChange(this);
    }
    return true;
}

std::string ZentrovaObject::getURI() const {
    // Put together anew on each call, so no stored text goes stale when an ancestor is renamed or
    // moved. "gain" under "engine" under "root" gives "root.engine.gain".
    if (impl_->parent_ != nullptr)
        return impl_->parent_->getURI() + "." + impl_->objectID_;
    if (impl_->objectID_.empty()) {
        Logger::warning("[ZentrovaObject] URI requested but objectID is not set.");
        return {};
    }
    return impl_->objectID_;
}

void ZentrovaObject::registerConfiguration(const std::string& name, const ZVAnyMap& entry, const ZVAny& value) {
    // The caller's entry is left as it is; the value goes into a copy.
    ZVAnyMap copy = entry;
    copy.set(CONFIGURATION_FIELD_VALUE, value);
    impl_->configuration_.addConfiguration(name, copy);
}

void ZentrovaObject::setConfigurationValue(const std::string& name, const ZVAny& value) {
    // Handed on without a check against the entry's type or range at this point.
    impl_->configuration_.setConfigurationValue(name, value);
}

namespace {

SchemaFields accessorFields(const ZVAny& getter, const ZVAny& setter) {
    SchemaFields own;
    // An absent accessor gets no field at all. SchemaEntry::find returns an empty field like any
    // other, so an empty getter would read as present and hide a shared one.
    if (getter.type() != ZVAnyType::Empty)
        own.emplace_back(PROPERTY_FIELD_GETTER, getter);
    if (setter.type() != ZVAnyType::Empty)
        own.emplace_back(PROPERTY_FIELD_SETTER, setter);
    return own;
}

SchemaFields handlerFields(const ZVAnyActionHandler& handler) {
    SchemaFields own;
    // Tested before it is wrapped: inside a ZVAny an empty handler would be a field like any
    // other, and the action would seem to have one.
    if (handler)
        own.emplace_back(ACTION_FIELD_HANDLER, ZVAny(handler));
    return own;
}

} // namespace

void ZentrovaObject::registerProperty(const std::string& name, const ZVAnyMap& entry, const ZVAny& getter,
                                      const ZVAny& setter) {
    // Copies the whole entry for this one object. registerSharedProperty avoids that copy where
    // many objects use the same description.
    impl_->properties_.registerProperty(name, std::make_shared<const ZVAnyMap>(entry),
                                        accessorFields(getter, setter));
}

void ZentrovaObject::registerAction(const std::string& name, const ZVAnyMap& entry,
                                    const ZVAnyActionHandler& handler) {
    impl_->actions_.registerAction(name, std::make_shared<const ZVAnyMap>(entry), handlerFields(handler));
}

void ZentrovaObject::registerSharedProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                                            const ZVAny& getter, const ZVAny& setter) {
    // The map is handed on uncopied, so it must not change afterwards: other objects may be
    // reading it.
    impl_->properties_.registerProperty(name, std::move(entry), accessorFields(getter, setter));
}

void ZentrovaObject::registerSharedProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                                            SchemaFields own) {
    // The fields are taken as they come, without the filter of accessorFields, so the caller must
    // leave out those it has no value for.
    impl_->properties_.registerProperty(name, std::move(entry), std::move(own));
}

void ZentrovaObject::registerSharedAction(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                                          const ZVAnyActionHandler& handler) {
    impl_->actions_.registerAction(name, std::move(entry), handlerFields(handler));
}

void ZentrovaObject::registerEvent(const std::string& name, const ZVAnyMap& entry) {
    // Events are registered with their description alone; there are no fields of the object's own
    // to lay over it.
    impl_->events_.registerEvent(name, entry);
}

} // namespace zentrova
