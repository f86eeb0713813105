#include <zentrova/platform/sim/foundation/NSTemporaryDirectory.h>

#include <zentrova/core/FileSystem.h>

namespace zentrova::sim {

std::string NSTemporaryDirectory() {
    static const std::string path = [] {
        std::string made = filesystem::FileSystem::createPrivateTemporaryDirectory();
        return made.empty() ? made : made + "/";
    }();
    return path;
}

} // namespace zentrova::sim
