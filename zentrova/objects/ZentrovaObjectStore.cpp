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
    return std::find(objects_.begin(), objects_.end(), object) != objects_.end();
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
    for (ZentrovaObject* child : getChildObjects(object))
        deleteObject(child);
    // Only filed objects are announced: an object already withdrawn (its owner deletes it after
    // the store let it go) is in the middle of its destructor here, and observers must not be
    // handed it a second time.
    if (!isStored(object))
        return true;
    const std::vector<ZentrovaObjectStoreDelegate*> delegates = delegates_;
    for (ZentrovaObjectStoreDelegate* delegate : delegates)
        delegate->objectStoreWillRemoveObject(object);
    // Looked up again: an observer may have withdrawn the object itself while it was being told.
    auto it = std::find(objects_.begin(), objects_.end(), object);
    if (it != objects_.end())
        objects_.erase(it);
    return true;
}

std::optional<ZentrovaObject*> ZentrovaObjectStore::findObjectByID(const std::string& objectID) const {
    for (ZentrovaObject* object : objects_)
        if (object->getObjectID() == objectID)
            return object;
    return std::nullopt;
}

std::optional<ZentrovaObject*> ZentrovaObjectStore::findObjectByURI(const std::string& uri) const {
    for (ZentrovaObject* object : objects_)
        if (object->getURI() == uri)
            return object;
    return findObjectByID(uri);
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
