#pragma once

namespace zentrova {

class ZentrovaObject;

// Observer of the object store. Called on the thread that files, withdraws or readdresses the
// object: after an object is newly filed, just before a filed object is withdrawn, and after a filed
// object's URI changed (its ID or parent, or an ancestor's). Every object an observer is told about
// once through objectStoreDidAddObject it is told about once through objectStoreWillRemoveObject.
class ZentrovaObjectStoreDelegate {
public:
    virtual ~ZentrovaObjectStoreDelegate() = default;
    virtual void objectStoreDidAddObject(ZentrovaObject* object) = 0;
    virtual void objectStoreWillRemoveObject(ZentrovaObject* object) = 0;
    // Once the store's indexes hold the new address; for the object first, then each filed
    // descendant whose URI followed it. Only observers that keep addresses need to listen.
    virtual void objectStoreDidChangeAddress(ZentrovaObject* object) { (void)object; }
};

} // namespace zentrova
