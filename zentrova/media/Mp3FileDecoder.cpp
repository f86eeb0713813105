/*
 * Streams an MP3 file from disk as interleaved float samples. decodeFrame() feeds pieces of the
 * file to the MPEG decoder until a frame comes out, then stores it converted in frame_.
 * frameOffset_ and frameFrames_ say how much of that frame has been delivered; read(), skip() and
 * atEnd() decode another only when the two are equal, so they share one position and can be mixed.
 * The constructor decodes the first frame to learn the stream's shape and leaves it waiting for
 * the first read.
 */
#include <zentrova/media/Mp3FileDecoder.h>

#include <zentrova/core/AudioFileSignature.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr size_t kReadPieceBytes = 16384;
// No MPEG audio frame holds more samples per channel.
constexpr size_t kMaxSamplesPerFrame = 1152;

} // namespace

Mp3FileDecoder::Mp3FileDecoder(const std::string& path)
    : file_(std::fopen(path.c_str(), "rb"), &std::fclose), piece_(kReadPieceBytes), frame_(2 * kMaxSamplesPerFrame) {
    if (file_ == nullptr || ::fseeko(file_.get(), 0, SEEK_END) != 0)
        throw std::runtime_error("Path not readable");
    const off_t size = ::ftello(file_.get());
    if (size < 0)
        throw std::runtime_error("Path not readable");
    unsigned char head[AudioFileSignature::kHeadBytes];
    // A file shorter than the buffer gives a smaller `got`, and only that many bytes are examined.
    const size_t got = ::fseeko(file_.get(), 0, SEEK_SET) == 0 ? std::fread(head, 1, sizeof head, file_.get()) : 0;
    if (const std::string mismatch = AudioFileSignature::mismatch(head, got, "MP3"); !mismatch.empty())
        throw std::runtime_error(mismatch);
    restart();
    if (!decodeFrame() || sampleRate_ == 0)
        throw std::runtime_error("The file holds no MP3 audio");
}

Mp3FileDecoder::~Mp3FileDecoder() = default;

// Rate, channel count and declared length are kept, so a rewound stream has the same shape as
// before.
void Mp3FileDecoder::restart() {
    decoder_.restart();
    ::fseeko(file_.get(), 0, SEEK_SET);
    atEndOfFile_ = false;
    frameFrames_ = frameOffset_ = 0;
}

void Mp3FileDecoder::rewind() {
    restart();
}

bool Mp3FileDecoder::decodeFrame() {
    MpegAudioDecoder::Frame frame;
    // Every round either gives a frame or reads a piece of the file: the file's end ends it.
    while (!decoder_.nextFrame(frame)) {
        if (atEndOfFile_)
            return false;
        const size_t got = std::fread(piece_.data(), 1, kReadPieceBytes, file_.get());
        // A read that gives nothing and a piece the decoder refuses both count as the end of the
        // file; frames already buffered were taken first.
        if (got == 0 || !decoder_.feed(piece_.data(), got))
            atEndOfFile_ = true;
    }
    // A rate of 0 marks that no frame has been seen yet. Later frames are fitted to the shape
    // fixed here.
    if (sampleRate_ == 0) {
        sampleRate_ = frame.sampleRate;
        numberOfChannels_ = frame.channels == 2 ? 2 : 1;
        declaredFrames_ = decoder_.getDeclaredNumberOfFrames();
    }
    const size_t count = std::min(frame.frames, kMaxSamplesPerFrame);
    const int16_t* in = frame.samples;
    float* out = frame_.data();
    if (numberOfChannels_ == 2) {
        // With a mono frame the stride is 1 and `right` is 0, so out[6] and out[7] both take
        // in[3]; with a stereo frame they take in[6] and in[7].
        const size_t right = frame.channels == 2 ? 1 : 0;
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = in[i * frame.channels] / 32767.0f;
            out[2 * i + 1] = in[i * frame.channels + right] / 32767.0f;
        }
    } else {
        for (size_t i = 0; i < count; ++i)
            out[i] = in[i * frame.channels] / 32767.0f;
    }
    frameFrames_ = count;
    frameOffset_ = 0;
    return true;
}

unsigned Mp3FileDecoder::read(float* output, unsigned numberOfFrames) {
    unsigned done = 0;
    while (done < numberOfFrames) {
        if (frameOffset_ == frameFrames_ && !decodeFrame())
            break;
        // With frames of 1152, a first read of 1000 leaves 152 behind; a second read of 1000 takes
        // those, then 848 from the next frame.
        const size_t n = std::min(size_t(numberOfFrames - done), frameFrames_ - frameOffset_);
        std::memcpy(output + size_t(done) * numberOfChannels_, frame_.data() + frameOffset_ * numberOfChannels_,
                    n * numberOfChannels_ * sizeof(float));
        frameOffset_ += n;
        done += unsigned(n);
    }
    return done;
}

bool Mp3FileDecoder::atEnd() {
    // May decode a frame to find out. That frame stays undelivered, so the next read() starts with
    // it.
    return frameOffset_ == frameFrames_ && !decodeFrame();
}

uint64_t Mp3FileDecoder::skip(uint64_t numberOfFrames) {
    uint64_t done = 0;
    while (done < numberOfFrames) {
        // Skipped frames are still decoded, which keeps the decoder's state continuous; only the
        // copying is saved.
        if (frameOffset_ == frameFrames_ && !decodeFrame())
            break;
        const uint64_t n = std::min<uint64_t>(numberOfFrames - done, frameFrames_ - frameOffset_);
        frameOffset_ += size_t(n);
        done += n;
    }
    return done;
}

} // namespace zentrova
