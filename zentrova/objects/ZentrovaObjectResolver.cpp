/*
 * Looks up objects by URI through the one shared object store, answering null when it finds none.
 */
#include <zentrova/objects/ZentrovaObjectResolver.h>

#include <zentrova/objects/ZentrovaObjectStore.h>

namespace zentrova {

ZentrovaObjectResolver& ZentrovaObjectResolver::getInstance() {
    // Never deleted, so static destructors can still call it at exit.
    static ZentrovaObjectResolver* const instance = new ZentrovaObjectResolver(&ZentrovaObjectStore::getInstance());
    return *instance;
}

ZentrovaObject* ZentrovaObjectResolver::getObject(const std::string& uri) const {
    return store_->findObjectByURI(uri).value_or(nullptr);
}

} // namespace zentrova
