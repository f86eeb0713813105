/*
 * Opening checks the leading bytes, hands the FILE to vorbisfile through four callbacks and sets
 * up the frame counters. From then on decodePiece fills one buffer of floats, and read, skip and
 * atEnd all draw on that buffer through the same offset, so their calls can be mixed freely
 * without losing or repeating a frame.
 */
#include <zentrova/media/OggFileDecoder.h>

#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/core/Logger.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

// As OggDecoder: pieces of at most 4096 bytes of 16-bit little-endian signed samples.
constexpr size_t kAreaBytes = 4096;

size_t readFile(void* destination, size_t size, size_t count, void* file) {
    return std::fread(destination, size, count, static_cast<std::FILE*>(file));
}

int seekFile(void* file, int64_t offset, int origin) {
    return ::fseeko(static_cast<std::FILE*>(file), off_t(offset), origin);
}

int closeNothing(void*) {
    return 0; // the file is the decoder's to close
}

long tellFile(void* file) {
    return long(::ftello(static_cast<std::FILE*>(file)));
}

} // namespace

OggFileDecoder::OggFileDecoder(const std::string& path)
    : path_(path), file_(nullptr, &std::fclose), vorbis_(std::make_unique<OggVorbis_File>()),
      piece_(kAreaBytes / 2) {
    // A throw from here means the destructor never runs, so open must call ov_clear itself once
    // vorbisfile has accepted the stream.
    open();
}

OggFileDecoder::~OggFileDecoder() {
    close();
}

void OggFileDecoder::close() {
    // ov_clear runs while the FILE is still open, and only after a successful open; clearing the
    // flag makes a second close harmless.
    if (vorbisOpen_)
        ov_clear(vorbis_.get());
    vorbisOpen_ = false;
    file_.reset();
}

void OggFileDecoder::open() {
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (file_ == nullptr)
        throw std::runtime_error("Path not readable");
    unsigned char head[AudioFileSignature::kHeadBytes];
    const size_t got = std::fread(head, 1, sizeof head, file_.get());
    if (const std::string mismatch = AudioFileSignature::mismatch(head, got, "Ogg"); !mismatch.empty()) {
        file_.reset();
        throw std::runtime_error(mismatch);
    }
    // The signature check has consumed the head, and vorbisfile is given no initial bytes, so it
    // must find the stream at its start.
    std::rewind(file_.get());
    const ov_callbacks callbacks{&readFile, &seekFile, &closeNothing, &tellFile};
    // On failure vorbisfile clears its own state and leaves the FILE alone, so only the FILE is
    // released here.
    if (ov_open_callbacks(file_.get(), vorbis_.get(), nullptr, 0, callbacks) < 0) {
        file_.reset();
        throw std::runtime_error("The file holds no Ogg Vorbis audio");
    }
    vorbisOpen_ = true;
    const ogg_int64_t total = ov_pcm_total(vorbis_.get(), -1);
    const ogg_int64_t offset = ov_pcm_tell(vorbis_.get());
    const vorbis_info* info = ov_info(vorbis_.get(), -1);
    if (total < 0 || offset < 0 || total < offset || info == nullptr || info->rate <= 0) {
        close();
        throw std::runtime_error("The file holds no Ogg Vorbis audio with a length and a rate");
    }
    declaredFrames_ = uint64_t(total - offset);
    sampleRate_ = unsigned(std::min<long>(info->rate, std::numeric_limits<unsigned>::max()));
    // Equal offset and count mean an empty buffer, which makes the first read decode.
    pieceFrames_ = pieceOffset_ = 0;
    decodedFrames_ = 0;
    ended_ = false;
}

void OggFileDecoder::rewind() {
    close();
    open();
}

bool OggFileDecoder::decodePiece() {
    char area[kAreaBytes];
    while (!ended_) {
        int link = 0;
        const long n = ov_read(vorbis_.get(), area, sizeof area, 0, 2, 1, &link);
        if (n <= 0) {
            ended_ = true;
            if (n < 0) {
                failed_ = true;
                Logger::error("There was a problem decoding the Ogg file. Error Code: " + std::to_string(n));
            }
            break;
        }
        // Chained streams may change their channel count from one link to the next.
        const vorbis_info* info = ov_info(vorbis_.get(), link);
        // Two bytes per channel: stereo has 4-byte frames, so a full area yields 1024 frames,
        // while mono yields 2048, exactly the size of piece_.
        const long frameBytes = (info != nullptr && info->channels > 0 ? info->channels : 1) * 2;
        size_t frames = 0;
        for (long at = 0; at + frameBytes <= n && decodedFrames_ < declaredFrames_; at += frameBytes) {
            int16_t value;
            std::memcpy(&value, area + at, sizeof value);
            // The range is slightly lopsided: 32767 gives 1.0, but -32768 gives about -1.00003.
            piece_[frames++] = float(value) / 32767.0f;
            ++decodedFrames_;
        }
        // A piece wholly past the declared length yields no frames, so the loop reads on until the
        // library reports the end.
        if (frames != 0) {
            pieceFrames_ = frames;
            pieceOffset_ = 0;
            return true;
        }
    }
    return false;
}

unsigned OggFileDecoder::read(float* output, unsigned numberOfFrames) {
    unsigned done = 0;
    while (done < numberOfFrames) {
        if (pieceOffset_ == pieceFrames_ && !decodePiece())
            break;
        const size_t n = std::min(size_t(numberOfFrames - done), pieceFrames_ - pieceOffset_);
        std::memcpy(output + done, piece_.data() + pieceOffset_, n * sizeof(float));
        pieceOffset_ += n;
        done += unsigned(n);
    }
    return done;
}

// Skipped frames are decoded and discarded rather than seeked over, so the position advances
// exactly as read would move it.
uint64_t OggFileDecoder::skip(uint64_t numberOfFrames) {
    uint64_t done = 0;
    while (done < numberOfFrames) {
        if (pieceOffset_ == pieceFrames_ && !decodePiece())
            break;
        const uint64_t n = std::min<uint64_t>(numberOfFrames - done, pieceFrames_ - pieceOffset_);
        pieceOffset_ += size_t(n);
        done += n;
    }
    return done;
}

// This may decode the next piece to find out; that piece stays buffered for the following read.
bool OggFileDecoder::atEnd() {
    return pieceOffset_ == pieceFrames_ && !decodePiece();
}

} // namespace zentrova
