#pragma once

#include <string>

namespace zentrova {

class ZentrovaObject;
class ZentrovaObjectStore;

// Turns an object URI (or a bare object ID) into the object, through the object store.
class ZentrovaObjectResolver {
public:
    // Created on first use and never destroyed, like the store it reads.
    static ZentrovaObjectResolver& getInstance();

    // The object the store finds for the URI, or null.
    ZentrovaObject* getObject(const std::string& uri) const;

private:
    explicit ZentrovaObjectResolver(ZentrovaObjectStore* store) : store_(store) {}

    ZentrovaObjectStore* store_;
};

} // namespace zentrova
