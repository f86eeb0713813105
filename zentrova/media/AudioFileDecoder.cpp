/*
 * Defines the virtual destructor through which concrete decoders can be deleted.
 */
#include <zentrova/media/AudioFileDecoder.h>

namespace zentrova {

AudioFileDecoder::~AudioFileDecoder() = default;

} // namespace zentrova
