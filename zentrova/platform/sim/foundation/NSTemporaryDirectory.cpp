/*
 * Appends the slash to the process's directory once and keeps the result; an empty path stays
 * empty rather than becoming "/".
 */
#include <zentrova/platform/sim/foundation/NSTemporaryDirectory.h>

#include <zentrova/platform/linux/ProcessTemporaryDirectory.h>

namespace zentrova::sim {

std::string NSTemporaryDirectory() {
    static const std::string path = [] {
        const std::string& made = ProcessTemporaryDirectory::getPath();
        return made.empty() ? made : made + "/";
    }();
    return path;
}

} // namespace zentrova::sim
