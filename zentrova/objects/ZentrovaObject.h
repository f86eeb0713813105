#pragma once

#include <zentrova/core/EventEmitter.h>
#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/objects/SchemaEntry.h>

#include <memory>
#include <optional>
#include <string>

namespace zentrova {

// Base of every addressable object: the SDK root object, engines, graphs, nodes and extensions.
//
// Gives the object its identity (ID, type, optional subtype, parent and the dotted URI built from
// them), owns its configuration, property, action and event registries, and answers the built-in
// keys and actions. Subclasses override setValue, getValue and callAction, answer their own names
// first and hand the rest to this base.
//
// The object neither owns its parent nor its children; whoever created an object deletes it, and
// the destructor withdraws it (and its descendants) from the object store. No lock: the object is
// driven by whichever thread calls it; callers keep calls into one object on one thread at a time.
class ZentrovaObject : public EventEmitter {
public:
    // The ID and object type of the SDK root object, the one object without a parent.
    static constexpr const char* ROOT_OBJECT_ID = "zentrova";
    static constexpr const char* ROOT_OBJECT_TYPE = "zentrova";

    // "*", which event listeners read as every object: no object may take it as its ID.
    static constexpr const char* WILDCARD_OBJECT_ID = "*";
    // The refusal of an ID no object may take (the wildcard), or nothing when it may be taken.
    static std::optional<Error> checkReservedObjectID(const std::string& objectID);

    // Registers "hasActions", "hasEvents" and "setProperty". Files nothing and assigns no ID: the
    // creator does both.
    explicit ZentrovaObject(const std::string& objectType);
    ~ZentrovaObject() override;

    ZentrovaObject(const ZentrovaObject&) = delete;
    ZentrovaObject& operator=(const ZentrovaObject&) = delete;

    // "objectID" renames the object (never to the empty text or the wildcard; the root's ID is fixed); a registered
    // property is written through its registry entry; anything else is an invalid key.
    virtual Result<void> setValue(const std::string& key, const ZVAny& value);

    // What a request does with one of an object's values: reads it (getValue) or sets it (setValue).
    enum class ValueAccess { Read, Write };

    // Whether reading or setting `key` is short and never waits: a word loaded or stored, a fixed
    // name, a stored text handed on shared or stored as it came; no file, device, lock held by
    // another thread, render, nor a copy whose size a peer chose. A control server may then answer
    // the request on its network thread, instead of handing it to its request thread and back. A
    // read's answer tells its own size (its JSON text's, counted without writing it): one too
    // large for a quick reply still goes the long way, so no size is stated here. False unless a
    // class says otherwise for a key it answers itself; a class that overrides getValue or
    // setValue for a key its base declares here must override this too.
    virtual bool answersValueAtOnce(ValueAccess access, const std::string& key) const;

    // "objectID" and "objectType", then the property registry; anything else is an invalid key.
    virtual Result<ZVAny> getValue(const std::string& key);

    // The built-in "getState", "getConfiguration", "getProperties", "getActions" and "getEvents",
    // then the action registry; anything else is an invalid action.
    virtual Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters);

    std::string getObjectID() const;
    void setObjectID(const std::string& objectID);
    // Views of what the object holds: valid while it lives and keeps its subtype.
    const std::string& getObjectType() const;
    const std::optional<std::string>& getObjectSubtype() const;
    void setObjectSubtype(const std::optional<std::string>& subtype);

    ZentrovaObject* getParentObject() const;

    // Refuses (logs an error, keeps the current parent and returns false) a parent that is this
    // object or one of its descendants: the URI of an object in a cycle could never be built.
    bool setParentObject(ZentrovaObject* parent);

    // The parent's URI, a dot and this object's ID; the bare ID without a parent. An object without
    // ID and parent logs a warning and answers the empty text.
    std::string getURI() const;

    // The members every object has. Built afresh on each call; carries no type, subtype or
    // description and is never registered on its own.
    static ZVAnyMap getObjectTypeInfo();

    // Registration, used by subclass constructors with entries taken from their type information.
    // Registry failures are thrown (see the registries).
    void registerConfiguration(const std::string& name, const ZVAnyMap& entry, const ZVAny& value);
    void setConfigurationValue(const std::string& name, const ZVAny& value);
    // An empty getter or setter leaves that key out.
    void registerProperty(const std::string& name, const ZVAnyMap& entry, const ZVAny& getter = ZVAny(),
                          const ZVAny& setter = ZVAny());
    // A handler without a target declares the action only; calling it then reports that it is not
    // implemented.
    void registerAction(const std::string& name, const ZVAnyMap& entry, const ZVAnyActionHandler& handler);
    void registerEvent(const std::string& name, const ZVAnyMap& entry);

    // For members that every object of a class registers alike: `entry` is built once per process
    // (kept in a static by the constructor) and shared by all of those objects, each keeping only
    // its own fields (getter, setter, handler or value, which hide the entry's). The object then
    // answers, and registration fails, exactly as with the one merged entry.
    void registerSharedProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                                const ZVAny& getter = ZVAny(), const ZVAny& setter = ZVAny());
    void registerSharedProperty(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                                SchemaFields own);
    void registerSharedAction(const std::string& name, std::shared_ptr<const ZVAnyMap> entry,
                              const ZVAnyActionHandler& handler);

private:
    ZVAnyMap buildState();

    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
