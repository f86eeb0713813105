#include <zentrova/media/OfflineRendering.h>

namespace zentrova {

namespace {

// Constant-initialised: reading it on the audio thread allocates nothing.
thread_local bool renderingOffline = false;

} // namespace

OfflineRendering::Scope::Scope() noexcept : previous_(renderingOffline) {
    renderingOffline = true;
}

OfflineRendering::Scope::~Scope() {
    renderingOffline = previous_;
}

bool OfflineRendering::onThisThread() noexcept {
    return renderingOffline;
}

} // namespace zentrova
