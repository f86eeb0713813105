#include <zentrova/graph/AudioBusSpan.h>

namespace zentrova {

AudioBusFormatList& AudioBusSpan::getFormat() noexcept {
    for (unsigned i = 0; i < formats_.getNumberOfBuses(); ++i)
        formats_.getBusFormat(i) = buses_[i].getFormat();
    return formats_;
}

} // namespace zentrova
