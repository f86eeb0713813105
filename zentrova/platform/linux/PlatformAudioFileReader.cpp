#include <zentrova/platform/linux/PlatformAudioFileReader.h>

#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/core/MpegAudioDecoder.h>
#include <zentrova/core/SampleConversion.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

namespace zentrova {

namespace {
constexpr sf_count_t kReadFrames = 65536;
// No format this reader knows packs more than a few samples into a byte; the declared length
// only sizes the first reservation up to this many samples per file byte.
constexpr uint64_t kReserveSamplesPerFileByte = 16;
// The bytes of an MPEG file handed to the decoder at a time.
constexpr size_t kMpegPieceBytes = 16384;

// Decodes the MPEG audio of the file open at descriptor from its first byte, the encoder's delay
// and padding cut off as the stream's Info header gives them, handing each frame to `take` until
// it answers false. False when the file cannot be read, errno then saying why.
bool decodeMpeg(int descriptor, const std::function<bool(const MpegAudioDecoder::Frame&)>& take) {
    MpegAudioDecoder decoder(MpegAudioDecoder::EncoderPadding::Removed);
    std::vector<uint8_t> piece(kMpegPieceBytes);
    off_t offset = 0;
    bool ended = false;
    MpegAudioDecoder::Frame frame;
    // Every round gives a frame or reads a piece of the file: the file's end ends it.
    for (;;) {
        if (decoder.nextFrame(frame)) {
            if (!take(frame))
                return true;
            continue;
        }
        if (ended)
            return true;
        const ssize_t got = ::pread(descriptor, piece.data(), piece.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        offset += got;
        if (got == 0 || !decoder.feed(piece.data(), size_t(got)))
            ended = true;
    }
}

} // namespace

struct PlatformAudioFileReader::Impl {
    SNDFILE* file = nullptr;   // null for MPEG audio, which MpegAudioDecoder decodes
    int descriptor = -1;   // ours: libsndfile is told not to close it
    SF_INFO info{};
    uint64_t fileBytes = 0;
    std::string error;

    void close() {
        if (file != nullptr)
            sf_close(file);
        if (descriptor >= 0)
            ::close(descriptor);
        file = nullptr;
        descriptor = -1;
        info = SF_INFO{};
        fileBytes = 0;
    }
};

PlatformAudioFileReader::PlatformAudioFileReader() : impl_(std::make_unique<Impl>()) {}

PlatformAudioFileReader::~PlatformAudioFileReader() { impl_->close(); }

bool PlatformAudioFileReader::open(const std::string& path) {
    impl_->close();
    // Non-blocking so that a FIFO cannot stall the open; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        impl_->error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        impl_->error = "Not a regular file";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    impl_->fileBytes = static_cast<uint64_t>(status.st_size);
    // MP3 is read as the readers this one stands in for read it, but not by libsndfile: its
    // libmpg123 prints what it finds damaged to the terminal. MPEG in a WAV file is no format those
    // readers take.
    if (AudioFileSignature::isBareMpegOfDescriptor(fd))
        return openMpeg(fd);
    if (std::string refusal = AudioFileSignature::foreignWavCodecOfDescriptor(fd); !refusal.empty()) {
        ::close(fd);
        impl_->error = std::move(refusal);
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        impl_->error = sf_strerror(nullptr);
        ::close(fd);
        return false;
    }
    impl_->file = file;
    impl_->descriptor = fd;
    if (info.channels <= 0 || info.samplerate <= 0) {
        impl_->close();
        impl_->error = "The file reports no channels or no sample rate";
        return false;
    }
    if (info.frames < 0 || static_cast<uint64_t>(info.frames) > std::numeric_limits<uint32_t>::max()) {
        impl_->close();
        impl_->error = "The file has more frames than can be addressed";
        return false;
    }
    impl_->info = info;
    impl_->error.clear();
    return true;
}

bool PlatformAudioFileReader::openMpeg(int descriptor) {
    impl_->descriptor = descriptor;
    // The whole stream is decoded once for its length and shape, so that the caller knows what
    // reading it will hold before it is read: its rate is the first frame's, and it is stereo when
    // any frame is (a mono frame then plays on both channels).
    uint64_t frames = 0;
    unsigned rate = 0, channels = 0;
    std::string why;
    try {
        if (!decodeMpeg(descriptor, [&](const MpegAudioDecoder::Frame& frame) {
                if (rate == 0)
                    rate = frame.sampleRate;
                channels = std::max(channels, frame.channels == 2 ? 2u : 1u);
                frames += frame.frames;
                return frames <= std::numeric_limits<uint32_t>::max();
            }))
            why = std::strerror(errno);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty() && rate == 0)
        why = "The file holds no MP3 audio";
    else if (why.empty() && frames > std::numeric_limits<uint32_t>::max())
        why = "The file has more frames than can be addressed";
    if (!why.empty()) {
        impl_->close();
        impl_->error = std::move(why);
        return false;
    }
    impl_->info.samplerate = static_cast<int>(rate);
    impl_->info.channels = static_cast<int>(channels);
    impl_->info.frames = static_cast<sf_count_t>(frames);
    impl_->error.clear();
    return true;
}

bool PlatformAudioFileReader::readAllMpeg(std::vector<float>& destination) {
    const size_t channels = static_cast<size_t>(impl_->info.channels);
    const uint64_t wanted = static_cast<uint64_t>(impl_->info.frames);
    destination.reserve(destination.size() + static_cast<size_t>(wanted) * channels);
    uint64_t framesRead = 0;
    return decodeMpeg(impl_->descriptor, [&](const MpegAudioDecoder::Frame& frame) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(frame.frames, wanted - framesRead));
        const size_t at = destination.size();
        destination.resize(at + count * channels);
        float* out = destination.data() + at;
        if (frame.channels == channels) {
            conversion::shortIntToFloat(frame.samples, out, static_cast<unsigned>(count * channels));
        } else {
            // A mono frame of a stereo stream on both channels; the left channel of anything else.
            for (size_t i = 0; i < count; ++i) {
                conversion::shortIntToFloat(frame.samples + i * frame.channels, out + i * channels, 1);
                std::fill_n(out + i * channels + 1, channels - 1, out[i * channels]);
            }
        }
        framesRead += count;
        return framesRead < wanted;
    });
}

unsigned PlatformAudioFileReader::getSampleRate() const { return static_cast<unsigned>(impl_->info.samplerate); }

unsigned PlatformAudioFileReader::getNumberOfChannels() const { return static_cast<unsigned>(impl_->info.channels); }

bool PlatformAudioFileReader::isInterleaved() const { return impl_->descriptor >= 0; }

uint64_t PlatformAudioFileReader::getLengthInFrames() const { return static_cast<uint64_t>(impl_->info.frames); }

bool PlatformAudioFileReader::readAll(std::vector<float>& destination) {
    if (impl_->descriptor < 0) {
        impl_->error = "No file is open";
        return false;
    }
    const size_t before = destination.size();
    try {
        if (impl_->file == nullptr) {
            if (readAllMpeg(destination))
                return true;
            impl_->error = std::strerror(errno);
            destination.resize(before);
            return false;
        }
        const uint64_t channels = static_cast<uint64_t>(impl_->info.channels);
        const uint64_t declared = static_cast<uint64_t>(impl_->info.frames) * channels;
        const uint64_t bound = impl_->fileBytes * kReserveSamplesPerFileByte + kReadFrames * channels;
        destination.reserve(before + static_cast<size_t>(std::min(declared, bound)));
        if (sf_seek(impl_->file, 0, SEEK_SET) < 0) {
            impl_->error = sf_strerror(impl_->file);
            return false;
        }
        uint64_t framesRead = 0;
        const uint64_t framesWanted = static_cast<uint64_t>(impl_->info.frames);
        while (framesRead < framesWanted) {
            const sf_count_t n = static_cast<sf_count_t>(std::min<uint64_t>(kReadFrames, framesWanted - framesRead));
            const size_t at = destination.size();
            destination.resize(at + static_cast<size_t>(n * impl_->info.channels));
            const sf_count_t got = sf_readf_float(impl_->file, destination.data() + at, n);
            if (got < 0 || sf_error(impl_->file) != SF_ERR_NO_ERROR) {
                impl_->error = sf_strerror(impl_->file);
                destination.resize(before);
                return false;
            }
            destination.resize(at + static_cast<size_t>(got * impl_->info.channels));
            framesRead += static_cast<uint64_t>(got);
            if (got < n)
                break;   // the data ends before the declared length
        }
        return true;
    } catch (const std::exception& e) {
        impl_->error = e.what();
        destination.resize(std::min(destination.size(), before));
        return false;
    }
}

const std::string& PlatformAudioFileReader::getErrorDescription() const { return impl_->error; }

} // namespace zentrova
