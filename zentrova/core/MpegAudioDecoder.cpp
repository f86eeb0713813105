#include <zentrova/core/MpegAudioDecoder.h>

#include <mpg123.h>

#include <algorithm>
#include <stdexcept>

namespace zentrova {

namespace {

// Errors in a row after which the library is taken to have nothing more to give from what it
// holds: it resynchronises past damage on its own, so one error rarely follows another for long.
constexpr int kErrorsInARow = 16;

void closeHandle(mpg123_handle* handle) {
    mpg123_delete(handle);
}

} // namespace

struct MpegAudioDecoder::Impl {
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle{nullptr, &closeHandle};
    unsigned sampleRate = 0;
    unsigned channels = 0;
    bool open = false;
};

MpegAudioDecoder::MpegAudioDecoder(EncoderPadding padding) : impl_(std::make_unique<Impl>()) {
    int error = MPG123_OK;
    impl_->handle.reset(mpg123_new(nullptr, &error));
    mpg123_handle* handle = impl_->handle.get();
    if (handle == nullptr)
        throw std::runtime_error("Could not create the MP3 decoder");
    // Nothing is printed: a damaged stream is the caller's to report. Unless asked otherwise, every
    // frame comes out, the encoder's delay and padding included, as the stream holds them. Frames
    // are looked for past any junk before them, as far as the bytes fed go.
    const mpg123_parms gapless = padding == EncoderPadding::Removed ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK ||
        mpg123_param(handle, gapless, MPG123_GAPLESS, 0.0) != MPG123_OK ||
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle) != MPG123_OK)
        throw std::runtime_error("Could not set up the MP3 decoder");
    // 16-bit at the stream's own rate and channel count, whatever they are.
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            throw std::runtime_error("Could not set up the MP3 decoder");
    restart();
}

MpegAudioDecoder::~MpegAudioDecoder() = default;

void MpegAudioDecoder::restart() {
    impl_->open = mpg123_open_feed(impl_->handle.get()) == MPG123_OK;
    impl_->sampleRate = impl_->channels = 0;
}

bool MpegAudioDecoder::feed(const uint8_t* bytes, size_t size) {
    if (!impl_->open)
        return false;
    if (size == 0)
        return true;
    if (mpg123_feed(impl_->handle.get(), bytes, size) == MPG123_OK)
        return true;
    ++errors_;
    return false;
}

bool MpegAudioDecoder::nextFrame(Frame& frame) {
    if (!impl_->open)
        return false;
    mpg123_handle* handle = impl_->handle.get();
    // Each answer but an error consumes input or gives a frame, and errors in a row are bounded:
    // no input keeps this loop going past what was fed.
    for (int errors = 0; errors < kErrorsInARow;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(handle, &number, &audio, &bytes);
        // A restarted stream of the format before is not announced again: the format is asked
        // for whenever none is known.
        if (result == MPG123_NEW_FORMAT || (result == MPG123_OK && impl_->channels == 0)) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
                ++errors_;
                ++errors;
                continue;
            }
            impl_->sampleRate = static_cast<unsigned>(rate);
            impl_->channels = static_cast<unsigned>(channels);
            if (result == MPG123_NEW_FORMAT)
                continue;
        }
        if (result == MPG123_OK) {
            errors = 0;
            if (audio == nullptr || bytes == 0 || impl_->channels == 0)
                continue;
            frame.samples = reinterpret_cast<const int16_t*>(audio);
            frame.channels = impl_->channels;
            frame.sampleRate = impl_->sampleRate;
            frame.frames = bytes / (sizeof(int16_t) * impl_->channels);
            mpg123_frameinfo2 info{};
            frame.bitRate = mpg123_info2(handle, &info) == MPG123_OK ? static_cast<unsigned>(std::max(info.bitrate, 0)) : 0;
            return frame.frames > 0;
        }
        if (result == MPG123_NEED_MORE || result == MPG123_DONE)
            return false;
        ++errors_;
        ++errors;
    }
    return false;
}

uint64_t MpegAudioDecoder::getDeclaredNumberOfFrames() const {
    if (!impl_->open || impl_->sampleRate == 0)
        return 0;
    const off_t length = mpg123_length(impl_->handle.get());
    return length > 0 ? static_cast<uint64_t>(length) : 0;
}

} // namespace zentrova
