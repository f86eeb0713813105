#include <zentrova/media/Mp3FileDecoder.h>

#include <zentrova/core/SampleConversion.h>

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zentrova {

namespace {

// As Mp3Decoder: pieces of 1 KB, room for the largest frame, and the idle calls that end a stream.
constexpr size_t kPieceBytes = 1024;
constexpr size_t kAreaSamples = 4 * 1152;
constexpr int kIdleCallsAtEnd = 8;

// Bytes an ID3v2 tag takes at `offset` of the file (0 when there is none).
uint64_t id3v2TagLength(std::FILE* file, uint64_t offset, uint64_t fileSize) {
    unsigned char head[10];
    if (fileSize - offset < 10 || ::fseeko(file, off_t(offset), SEEK_SET) != 0 || std::fread(head, 1, 10, file) != 10)
        return 0;
    if (head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] == 0xFF || head[4] == 0xFF)
        return 0;
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
        return 0;
    const uint64_t body = uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 | uint64_t(head[9]);
    const uint64_t length = 10 + body + ((head[5] & 0x10) ? 10 : 0);
    return length <= fileSize - offset ? length : 0;
}

} // namespace

void Mp3FileDecoder::HipCloser::operator()(hip_global_struct* hip) const {
    hip_decode_exit(hip);
}

Mp3FileDecoder::Mp3FileDecoder(const std::string& path)
    : file_(std::fopen(path.c_str(), "rb"), &std::fclose), piece_(kPieceBytes), left_(kAreaSamples),
      right_(kAreaSamples), frame_(2 * kAreaSamples) {
    if (file_ == nullptr || ::fseeko(file_.get(), 0, SEEK_END) != 0)
        throw std::runtime_error("Path not readable");
    const off_t size = ::ftello(file_.get());
    if (size <= 0)
        throw std::runtime_error("Path not readable");
    fileSize_ = uint64_t(size);
    restart();
    if (!decodeFrame() || sampleRate_ == 0)
        throw std::runtime_error("Could not load audio");
}

Mp3FileDecoder::~Mp3FileDecoder() = default;

void Mp3FileDecoder::restart() {
    hip_.reset(hip_decode_init());
    if (hip_ == nullptr)
        throw std::runtime_error("Could not load audio");
    uint64_t start = 0;
    for (int tags = 0; tags < 4; ++tags) {
        const uint64_t tag = id3v2TagLength(file_.get(), start, fileSize_);
        if (tag == 0)
            break;
        start += tag;
    }
    ::fseeko(file_.get(), off_t(start), SEEK_SET);
    inRound_ = false;
    atEndOfFile_ = start >= fileSize_;
    idleCalls_ = 0;
    // The bound Mp3Decoder puts on its calls, so no input keeps the decoder going.
    callsLeft_ = fileSize_ / 2 + 4 * kIdleCallsAtEnd + 64;
    frameFrames_ = frameOffset_ = 0;
}

void Mp3FileDecoder::rewind() {
    restart();
}

bool Mp3FileDecoder::callDecoder(size_t length) {
    if (callsLeft_ == 0)
        return false;
    --callsLeft_;
    mp3data_struct info{};
    const int n = hip_decode1_headers(hip_.get(), piece_.data(), length, left_.data(), right_.data(), &info);
    if (info.header_parsed) {
        if (sampleRate_ == 0)
            sampleRate_ = unsigned(std::max(info.samplerate, 0));
        if (info.nsamp > 0)
            declaredFrames_ = uint64_t(info.nsamp);
    }
    if (n <= 0)
        return false;
    if (numberOfChannels_ == 0)
        numberOfChannels_ = info.stereo == 2 ? 2 : 1;
    const size_t count = std::min(size_t(n), kAreaSamples);
    float* out = frame_.data();
    if (numberOfChannels_ == 2) {
        const short* right = info.stereo == 2 ? right_.data() : left_.data();
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = left_[i] / 32767.0f;
            out[2 * i + 1] = right[i] / 32767.0f;
        }
    } else {
        conversion::shortIntToFloat(left_.data(), out, unsigned(count));
    }
    frameFrames_ = count;
    frameOffset_ = 0;
    return true;
}

bool Mp3FileDecoder::decodeFrame() {
    while (callsLeft_ > 0) {
        if (!atEndOfFile_ && !inRound_) {
            const size_t got = std::fread(piece_.data(), 1, kPieceBytes, file_.get());
            if (got == 0) {
                atEndOfFile_ = true;
                continue;
            }
            inRound_ = true;
            // A round: the new bytes, then calls without input until no further frame is complete.
            if (callDecoder(got))
                return true;
            inRound_ = false;
            continue;
        }
        if (inRound_) {
            if (callDecoder(0))
                return true;
            inRound_ = false;
            continue;
        }
        if (idleCalls_ >= kIdleCallsAtEnd)
            return false;
        if (callDecoder(0)) {
            idleCalls_ = 0;
            return true;
        }
        ++idleCalls_;
    }
    return false;
}

unsigned Mp3FileDecoder::read(float* output, unsigned numberOfFrames) {
    unsigned done = 0;
    while (done < numberOfFrames) {
        if (frameOffset_ == frameFrames_ && !decodeFrame())
            break;
        const size_t n = std::min(size_t(numberOfFrames - done), frameFrames_ - frameOffset_);
        std::memcpy(output + size_t(done) * numberOfChannels_, frame_.data() + frameOffset_ * numberOfChannels_,
                    n * numberOfChannels_ * sizeof(float));
        frameOffset_ += n;
        done += unsigned(n);
    }
    return done;
}

bool Mp3FileDecoder::atEnd() {
    return frameOffset_ == frameFrames_ && !decodeFrame();
}

uint64_t Mp3FileDecoder::skip(uint64_t numberOfFrames) {
    uint64_t done = 0;
    while (done < numberOfFrames) {
        if (frameOffset_ == frameFrames_ && !decodeFrame())
            break;
        const uint64_t n = std::min<uint64_t>(numberOfFrames - done, frameFrames_ - frameOffset_);
        frameOffset_ += size_t(n);
        done += n;
    }
    return done;
}

} // namespace zentrova
