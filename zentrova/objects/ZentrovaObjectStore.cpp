#include <zentrova/objects/ZentrovaObjectStore.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStoreDelegate.h>

#include <algorithm>

namespace zentrova {

ZentrovaObjectStore& ZentrovaObjectStore::getInstance() {
    static ZentrovaObjectStore* const instance = new ZentrovaObjectStore();
    return *instance;
}

void ZentrovaObjectStore::addDelegate(ZentrovaObjectStoreDelegate* delegate) {
    if (std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end())
        delegates_.push_back(delegate);
}

void ZentrovaObjectStore::removeDelegate(ZentrovaObjectStoreDelegate* delegate) {
    delegates_.erase(std::remove(delegates_.begin(), delegates_.end(), delegate), delegates_.end());
}

std::string ZentrovaObjectStore::getNextEngineID() {
    return nextFreeID("engine", engineCounter_);
}

std::string ZentrovaObjectStore::getNextGraphID() {
    return nextFreeID("graph", graphCounter_);
}

std::string ZentrovaObjectStore::getNextNodeID() {
    return nextFreeID("node", nodeCounter_);
}

std::string ZentrovaObjectStore::getNextConnectionID() {
    return nextFreeID("connection", connectionCounter_);
}

std::string ZentrovaObjectStore::nextFreeID(const char* prefix, Counter& counter) const {
    for (;;) {
        std::string candidate = prefix + std::to_string(counter.getNext());
        if (!findObjectByID(candidate))
            return candidate;
    }
}

bool ZentrovaObjectStore::isStored(const ZentrovaObject* object) const {
    return entries_.find(object) != entries_.end();
}

// Lists stay in filing order; a newly filed object goes to the end in one comparison.
void ZentrovaObjectStore::insertOrdered(std::vector<ZentrovaObject*>& list, ZentrovaObject* object) const {
    const uint64_t order = entries_.at(object).order;
    if (list.empty() || entries_.at(list.back()).order < order) {
        list.push_back(object);
        return;
    }
    auto at = std::upper_bound(list.begin(), list.end(), order, [this](uint64_t o, const ZentrovaObject* other) {
        return o < entries_.at(other).order;
    });
    list.insert(at, object);
}

namespace {

// An object is in each list at most once. Objects usually go newest first (a graph deletes its
// nodes newest first), so the search runs from the back: withdrawing all of a long list costs
// linear time instead of quadratic.
void eraseOne(std::vector<ZentrovaObject*>& list, const ZentrovaObject* object) {
    auto it = std::find(list.rbegin(), list.rend(), object);
    if (it != list.rend())
        list.erase(std::next(it).base());
}

// An object's URI as the store files it: getURI's text, without its warning for a chain that ends
// in an object without ID. Such a chain is one being built (a node whose constructor files the graph
// it holds is named only once built); naming its top files the tree again under the new URI.
std::string filedURI(const ZentrovaObject* object) {
    const ZentrovaObject* parent = object->getParentObject();
    return parent == nullptr ? object->getObjectID() : filedURI(parent) + "." + object->getObjectID();
}

} // namespace

void ZentrovaObjectStore::removeFrom(Index& index, const std::string& key, const ZentrovaObject* object) {
    Index::List* list = index.find(key);
    if (list == nullptr)
        return;
    eraseOne(*list, object);
    if (list->empty())
        index.erase(key);
}

void ZentrovaObjectStore::removeChild(const ZentrovaObject* parent, const ZentrovaObject* object) {
    auto it = children_.find(parent);
    if (it == children_.end())
        return;
    auto& list = it->second;
    eraseOne(list, object);
    if (list.empty())
        children_.erase(it);
}

void ZentrovaObjectStore::index(ZentrovaObject* object, Entry& entry) {
    entry.id = object->getObjectID();
    entry.uri = filedURI(object);
    entry.parent = object->getParentObject();
    insertOrdered(byID_.listFor(entry.id), object);
    insertOrdered(byURI_.listFor(entry.uri), object);
    insertOrdered(children_[entry.parent], object);
}

void ZentrovaObjectStore::unindex(const ZentrovaObject* object, const Entry& entry) {
    removeFrom(byID_, entry.id, object);
    removeFrom(byURI_, entry.uri, object);
    removeChild(entry.parent, object);
}

void ZentrovaObjectStore::objectAddressDidChange(const ZentrovaObject* object) {
    std::vector<ZentrovaObject*> moved;
    auto it = entries_.find(object);
    if (it != entries_.end()) {
        unindex(object, it->second);
        index(const_cast<ZentrovaObject*>(object), it->second);
        moved.push_back(const_cast<ZentrovaObject*>(object));
    }
    if (children_.find(object) != children_.end()) {
        // A child's URI is its parent's, a dot and its ID: built from the parent's instead of
        // walking up the chain for every descendant. A chain that ends in an object without ID (one
        // being built) has no URI of its own yet: each descendant is filed as its chain spells it,
        // without a warning, until the top is named.
        const ZentrovaObject* top = object;
        while (top->getParentObject() != nullptr)
            top = top->getParentObject();
        if (top->getObjectID().empty()) {
            reindexTree(object, nullptr, moved);
        } else {
            const std::string uri = it != entries_.end() ? it->second.uri : object->getURI();
            reindexTree(object, &uri, moved);
        }
    }
    if (moved.empty())
        return;
    // Told once the indexes are whole again; a snapshot, as observers may change the observers.
    const std::vector<ZentrovaObjectStoreDelegate*> delegates = delegates_;
    for (ZentrovaObject* filed : moved)
        for (ZentrovaObjectStoreDelegate* delegate : delegates)
            delegate->objectStoreDidChangeAddress(filed);
}

// The filed descendants' URIs follow their ancestor's; their IDs and parents stay. Those whose URI
// changed are added to `moved`.
void ZentrovaObjectStore::reindexTree(const ZentrovaObject* object, const std::string* objectURI,
                                      std::vector<ZentrovaObject*>& moved) {
    auto it = children_.find(object);
    if (it == children_.end())
        return;
    const std::vector<ZentrovaObject*> children = it->second;
    for (ZentrovaObject* child : children) {
        Entry& entry = entries_.at(child);
        std::string uri = objectURI != nullptr ? *objectURI + "." + entry.id : filedURI(child);
        if (uri != entry.uri) {
            removeFrom(byURI_, entry.uri, child);
            entry.uri = std::move(uri);
            insertOrdered(byURI_.listFor(entry.uri), child);
            moved.push_back(child);
        }
        reindexTree(child, objectURI != nullptr ? &entry.uri : nullptr, moved);
    }
}

void ZentrovaObjectStore::addObject(ZentrovaObject* object) {
    const std::string objectID = object->getObjectID();
    if (Logger::isEnabled(LogLevel::Trace))
        Logger::trace("[ZentrovaObjectStore] Adding object with ID '" + objectID + "' and URI '" + object->getURI() +
                      "'.");
    if (objectID.empty()) {
        Logger::error("[ZentrovaObjectStore] Cannot add object with empty ID.");
        return;
    }
    // Observers subscribe to what they are told about; telling them twice would subscribe twice.
    if (isStored(object))
        return;
    objects_.push_back(object);
    Entry& entry = entries_[object];
    entry.order = nextOrder_++;
    index(object, entry);
    // A snapshot: an observer may add or remove observers while it is being told.
    const std::vector<ZentrovaObjectStoreDelegate*> delegates = delegates_;
    for (ZentrovaObjectStoreDelegate* delegate : delegates)
        delegate->objectStoreDidAddObject(object);
    if (Logger::isEnabled(LogLevel::Trace))
        Logger::trace("[ZentrovaObjectStore] Added object with ID '" + objectID + "'.");
}

bool ZentrovaObjectStore::deleteObject(ZentrovaObject* object) {
    if (Logger::isEnabled(LogLevel::Debug))
        Logger::debug("[ZentrovaObjectStore] Deleting object with ID '" + object->getObjectID() + "' and URI '" +
                      object->getURI() + "'.");
    if (auto it = children_.find(object); it != children_.end()) {
        const std::vector<ZentrovaObject*> children = it->second;
        for (ZentrovaObject* child : children)
            deleteObject(child);
    }
    // Only filed objects are announced: an object already withdrawn (its owner deletes it after
    // the store let it go) is in the middle of its destructor here, and observers must not be
    // handed it a second time.
    if (!isStored(object))
        return true;
    const std::vector<ZentrovaObjectStoreDelegate*> delegates = delegates_;
    for (ZentrovaObjectStoreDelegate* delegate : delegates)
        delegate->objectStoreWillRemoveObject(object);
    // Looked up again: an observer may have withdrawn the object itself while it was being told.
    auto entry = entries_.find(object);
    if (entry == entries_.end())
        return true;
    unindex(object, entry->second);
    entries_.erase(entry);
    eraseOne(objects_, object);
    return true;
}

std::optional<ZentrovaObject*> ZentrovaObjectStore::findObjectByID(const std::string& objectID) const {
    const Index::List* list = byID_.find(objectID);
    if (list == nullptr)
        return std::nullopt;
    return list->front();
}

std::optional<ZentrovaObject*> ZentrovaObjectStore::findObjectByURI(const std::string& uri) const {
    if (ZentrovaObject* object = objectAtURI(uri))
        return object;
    return std::nullopt;
}

ZentrovaObject* ZentrovaObjectStore::objectAtURI(const std::string& uri) const noexcept {
    // The URI index alone answers the URI match: an object's URI joins its parent's with a dot, so
    // the objects whose URI is a text without a dot are those without parent whose ID it is, and
    // the first of them filed is the first such among the objects of that ID.
    if (const Index::List* list = byURI_.find(uri))
        return list->front();
    const Index::List* byID = byID_.find(uri);
    return byID != nullptr ? byID->front() : nullptr;
}

std::vector<ZentrovaObject*> ZentrovaObjectStore::getChildObjects(const ZentrovaObject* parent) const {
    std::vector<ZentrovaObject*> children;
    for (ZentrovaObject* object : objects_) {
        const ZentrovaObject* objectParent = object->getParentObject();
        if (objectParent == nullptr) {
            if (object->getObjectID() != ZentrovaObject::ROOT_OBJECT_ID)
                Logger::warning("[ZentrovaObjectStore] Object with ID " + object->getObjectID() +
                                " has no parent object.");
            continue;
        }
        if (objectParent == parent)
            children.push_back(object);
    }
    return children;
}

std::vector<ZentrovaObject*> ZentrovaObjectStore::getAllObjects() const {
    return objects_;
}

std::vector<std::string> ZentrovaObjectStore::getObjectIDsForType(const std::string& objectType) const {
    std::vector<std::string> ids;
    for (const ZentrovaObject* object : objects_)
        if (object->getObjectType() == objectType)
            ids.push_back(object->getObjectID());
    return ids;
}

} // namespace zentrova
