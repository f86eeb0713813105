#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <memory>
#include <string>

namespace zentrova {

class NodeFactory;

// What a host implements to add its own object to the system. Registered with the ExtensionManager
// before the SDK starts, an extension appears below the SDK root object under its name, is
// initialised with its map from the start-up configuration's "extensions", and may contribute a
// node factory whose node types then become creatable in graphs.
//
// Control thread: every operation runs on the thread that starts or stops the SDK.
class Extension : public ZentrovaObject {
public:
    explicit Extension(const std::string& objectType = "extension") : ZentrovaObject(objectType) {}
    ~Extension() override = default;

    // Called once at start-up with the extension's own configuration map.
    virtual Result<void> initialize(const ZVAnyMap& configuration) = 0;
    virtual Result<void> deinitialize() = 0;

    // The name under which the extension is registered; it becomes the object ID.
    virtual std::string getName() const = 0;
    // Published in the extension's object type information.
    virtual std::string getDescription() const = 0;
    // Asked after a successful initialize; null when the extension adds no node types.
    virtual std::shared_ptr<NodeFactory> getNodeFactory() = 0;
};

} // namespace zentrova
