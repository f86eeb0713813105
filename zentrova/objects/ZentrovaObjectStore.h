#pragma once

#include <zentrova/core/Counter.h>
#include <zentrova/objects/ObjectIndex.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova {

class ZentrovaObject;
class ZentrovaObjectStoreDelegate;

// The process-wide index of the addressable objects that exist. Creators file objects; each
// object's destructor withdraws it. The store never owns, frees or renames an object.
//
// Lookups answer in the order objects were filed, from indexes by ID, by URI and by parent that
// objects keep exact: a filed object tells the store when its ID or parent changes (see
// objectAddressDidChange), so an object renamed or moved after filing is found under its new
// address, and so are its descendants. Only ID allocation keeps IDs unique.
//
// No lock: the counters are atomic, so ID numbers are never handed out twice, but filing,
// withdrawing and scanning must be kept on one thread at a time by the callers (control calls).
class ZentrovaObjectStore {
public:
    // Created on first use and deliberately never destroyed: objects that outlive static
    // destruction (the SDK root object among them) still withdraw themselves at exit.
    static ZentrovaObjectStore& getInstance();

    ZentrovaObjectStore(const ZentrovaObjectStore&) = delete;
    ZentrovaObjectStore& operator=(const ZentrovaObjectStore&) = delete;

    // Observers are told in the order they were added; adding twice or removing an absent one
    // changes nothing. Not owned.
    void addDelegate(ZentrovaObjectStoreDelegate* delegate);
    void removeDelegate(ZentrovaObjectStoreDelegate* delegate);

    // "engine", "graph", "node" or "connection" and the next number of that kind's counter,
    // skipping numbers whose ID a stored object already has.
    std::string getNextEngineID();
    std::string getNextGraphID();
    std::string getNextNodeID();
    std::string getNextConnectionID();

    // Files the object and tells the observers. An object without ID is refused with an error log;
    // filing an object again changes nothing and tells nobody.
    void addObject(ZentrovaObject* object);

    // Withdraws the object's descendants (deepest first), then the object, telling the observers
    // just before each filed object leaves. Frees nothing; safe on objects never filed. Always true.
    bool deleteObject(ZentrovaObject* object);

    std::optional<ZentrovaObject*> findObjectByID(const std::string& objectID) const;

    // The first object whose URI equals the text, else the first whose ID does.
    std::optional<ZentrovaObject*> findObjectByURI(const std::string& uri) const;
    // The same, null for none: the road of every control call by address, where the optional's
    // flag costs a stall of its own.
    ZentrovaObject* objectAtURI(const std::string& uri) const noexcept;

    // The stored objects whose parent is `parent` (which need not be stored). Warns about every
    // stored object without parent other than the root.
    std::vector<ZentrovaObject*> getChildObjects(const ZentrovaObject* parent) const;

    std::vector<ZentrovaObject*> getAllObjects() const;

    // Called by an object whose ID or parent just changed: its entries and those of its filed
    // descendants (whose URIs follow it) are brought up to date, and the observers told of each
    // filed one whose address changed. Unfiled objects are fine.
    void objectAddressDidChange(const ZentrovaObject* object);
    std::vector<std::string> getObjectIDsForType(const std::string& objectType) const;

private:
    ZentrovaObjectStore() = default;

    // What the indexes hold for one filed object.
    struct Entry {
        uint64_t order = 0; // filing sequence
        std::string id;
        std::string uri;
        const ZentrovaObject* parent = nullptr;
    };
    using Index = ObjectIndex;

    std::string nextFreeID(const char* prefix, Counter& counter) const;
    bool isStored(const ZentrovaObject* object) const;
    void insertOrdered(std::vector<ZentrovaObject*>& list, ZentrovaObject* object) const;
    void removeFrom(Index& index, const std::string& key, const ZentrovaObject* object);
    void removeChild(const ZentrovaObject* parent, const ZentrovaObject* object);
    void index(ZentrovaObject* object, Entry& entry);
    void unindex(const ZentrovaObject* object, const Entry& entry);
    // `objectURI` is the object's URI, or null to have every descendant build its own.
    void reindexTree(const ZentrovaObject* object, const std::string* objectURI, std::vector<ZentrovaObject*>& moved);

    std::vector<ZentrovaObjectStoreDelegate*> delegates_;
    Counter engineCounter_;
    Counter graphCounter_;
    Counter nodeCounter_;
    Counter connectionCounter_;
    std::vector<ZentrovaObject*> objects_; // in filing order
    std::unordered_map<const ZentrovaObject*, Entry> entries_;
    Index byID_;
    Index byURI_;
    // Filed objects by parent (filed or not), each list in filing order.
    std::unordered_map<const ZentrovaObject*, std::vector<ZentrovaObject*>> children_;
    uint64_t nextOrder_ = 0;
};

} // namespace zentrova
