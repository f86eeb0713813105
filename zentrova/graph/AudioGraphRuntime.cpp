// The running side of AudioGraph. For now it keeps only the running flag that the structural
// operations consult; scheduling, format negotiation, pooled buffers, block processing and the
// fixed-rate resampler belong here and extend these functions.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraphImpl.h>

namespace zentrova {

void AudioGraph::initialiseRuntime() {
    // A non-zero sampleRate (impl_->settings) is where the fixed-rate resampler gets created.
}

void AudioGraph::shutdownRuntime() {
    impl_->running.exchange(false);
}

Result<void> AudioGraph::start() {
    Logger::debug("[AudioGraph] start");
    impl_->running.store(true);
    return {};
}

Result<void> AudioGraph::stop() {
    Logger::debug("[AudioGraph] stop");
    impl_->running.store(false);
    return {};
}

bool AudioGraph::isRunning() const {
    return impl_->running.load();
}

} // namespace zentrova
