#pragma once

namespace zentrova {

class ZentrovaObject;

// Observer of the object store. Called on the thread that files or withdraws the object: after an
// object is newly filed, and just before a filed object is withdrawn. Every object an observer is
// told about once through objectStoreDidAddObject it is told about once through
// objectStoreWillRemoveObject.
class ZentrovaObjectStoreDelegate {
public:
    virtual ~ZentrovaObjectStoreDelegate() = default;
    virtual void objectStoreDidAddObject(ZentrovaObject* object) = 0;
    virtual void objectStoreWillRemoveObject(ZentrovaObject* object) = 0;
};

} // namespace zentrova
