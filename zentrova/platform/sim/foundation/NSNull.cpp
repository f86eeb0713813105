/*
 * Hands out one shared NSNull, created on the first call; C++ makes that initialization
 * thread-safe.
 */
#include <zentrova/platform/sim/foundation/NSNull.h>

namespace zentrova::sim {

std::shared_ptr<NSNull> NSNull::null() {
    static const std::shared_ptr<NSNull> instance = std::make_shared<NSNull>();
    return instance;
}

} // namespace zentrova::sim
