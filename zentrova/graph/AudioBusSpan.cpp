/*
 * Brings the span's formats up to date when getFormat() is called.
 */
#include <zentrova/graph/AudioBusSpan.h>

namespace zentrova {

AudioBusFormatList& AudioBusSpan::getFormat() noexcept {
    return refreshFormats(buses_, formats_);
}

} // namespace zentrova
