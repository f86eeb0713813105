#pragma once

#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/TestNodeFactory.h"

#include <memory>
#include <string>

namespace zentrova::test {

// Nodes need a started SDK, and graphs create their nodes through the object factory: the fixture
// node types ("Test.Source", "Test.Processor", "Test.Sink", "Test.Events") are registered once per
// test program.
inline void prepareGraphTests() {
    ZentrovaSDK::markInitializedForTesting();
    static const bool registered = [] {
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<TestNodeFactory>());
        return true;
    }();
    (void)registered;
}

// A fixture's first member, so the test types are registered before its other members make nodes.
struct PreparedGraphTests {
    PreparedGraphTests() { prepareGraphTests(); }
};

inline bool isStored(const std::string& objectID) {
    return ZentrovaObjectStore::getInstance().findObjectByID(objectID).has_value();
}

} // namespace zentrova::test
