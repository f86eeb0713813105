#include <zentrova/core/WavFileWriter.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace zentrova {

namespace {

// The format chunk's tags, and where a float file's extensible chunk names its sample format.
constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint32_t kIeeeFloatFormatBytes = 18;
// libsndfile writes the format chunk within the first few hundred bytes.
constexpr size_t kHeaderLookBytes = 512;

uint32_t little32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t little16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

void putLittle32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putLittle16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

// Where the bytes go, as libsndfile's virtual I/O sees it: an open descriptor, written at an
// offset (the caller's descriptor offset is not used), or a growing image in memory.
struct WavFileWriter::Target {
    int descriptor = -1;
    std::vector<uint8_t> image;
    sf_count_t position = 0;
    // The system's reason for the first write that failed.
    int error = 0;
    // The file's first bytes as written, where libsndfile puts the header: looked at again after
    // the close without reading the file, whose descriptor may be open for writing only.
    std::array<uint8_t, kHeaderLookBytes> header{};
    size_t headerBytes = 0;

    void keepHeader(const void* source, sf_count_t count, sf_count_t at) {
        if (at >= sf_count_t(header.size()))
            return;
        const auto n = static_cast<size_t>(std::min<sf_count_t>(count, sf_count_t(header.size()) - at));
        std::memcpy(header.data() + at, source, n);
        headerBytes = std::max(headerBytes, static_cast<size_t>(at) + n);
    }

    sf_count_t length() {
        if (descriptor < 0)
            return static_cast<sf_count_t>(image.size());
        struct stat status {};
        return ::fstat(descriptor, &status) == 0 ? static_cast<sf_count_t>(status.st_size) : 0;
    }

    sf_count_t readAt(void* destination, sf_count_t count, sf_count_t at) {
        if (count <= 0 || at < 0)
            return 0;
        if (descriptor < 0) {
            const auto size = static_cast<sf_count_t>(image.size());
            const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - at));
            if (n > 0)
                std::memcpy(destination, image.data() + at, static_cast<size_t>(n));
            return n;
        }
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(descriptor, static_cast<uint8_t*>(destination) + done,
                                      static_cast<size_t>(count - done), at + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    sf_count_t writeAt(const void* source, sf_count_t count, sf_count_t at) {
        if (count <= 0 || at < 0)
            return 0;
        keepHeader(source, count, at);
        if (descriptor < 0) {
            try {
                const auto end = static_cast<size_t>(at + count);
                if (image.size() < end)
                    image.resize(end);
            } catch (const std::bad_alloc&) {
                error = error != 0 ? error : ENOMEM;
                return 0;
            }
            std::memcpy(image.data() + at, source, static_cast<size_t>(count));
            return count;
        }
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = ::pwrite(descriptor, static_cast<const uint8_t*>(source) + done,
                                       static_cast<size_t>(count - done), at + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (error == 0)
                    error = n < 0 ? errno : ENOSPC;
                break;
            }
            done += n;
        }
        return done;
    }

    static sf_count_t getLength(void* self) { return static_cast<Target*>(self)->length(); }

    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        Target& t = *static_cast<Target*>(self);
        const sf_count_t base = whence == SEEK_CUR ? t.position : whence == SEEK_END ? t.length() : 0;
        t.position = std::max<sf_count_t>(0, base + offset);
        return t.position;
    }

    static sf_count_t read(void* destination, sf_count_t count, void* self) {
        Target& t = *static_cast<Target*>(self);
        const sf_count_t n = t.readAt(destination, count, t.position);
        t.position += n;
        return n;
    }

    static sf_count_t write(const void* source, sf_count_t count, void* self) {
        Target& t = *static_cast<Target*>(self);
        const sf_count_t n = t.writeAt(source, count, t.position);
        t.position += n;
        return n;
    }

    static sf_count_t tell(void* self) { return static_cast<Target*>(self)->position; }
};

uint64_t WavFileWriter::fileBytes(uint64_t frames, uint32_t channels, Samples samples) {
    const uint64_t sampleBytes = samples == Samples::Int16 ? sizeof(int16_t) : sizeof(float);
    return frames * channels * sampleBytes + HEADER_BYTES;
}

std::string WavFileWriter::channelsRefusal(uint32_t channels) {
    if (channels <= MAX_CHANNELS)
        return {};
    return "a WAV file holds at most " + std::to_string(MAX_CHANNELS) + " channels, not " + std::to_string(channels);
}

WavFileWriter::WavFileWriter(Samples samples, uint32_t sampleRate, uint32_t channels, double expectedFrames)
    : samples_(samples), sampleRate_(sampleRate), channels_(channels), expectedFrames_(expectedFrames) {}

WavFileWriter::~WavFileWriter() {
    if (sound_ != nullptr)
        (void)sf_close(static_cast<SNDFILE*>(sound_));
}

bool WavFileWriter::fail(const std::string& reason) {
    if (failure_.empty())
        failure_ = reason.empty() ? std::string("the file could not be written") : reason;
    return false;
}

bool WavFileWriter::failWithErrno(int error, const std::string& otherwise) {
    return fail(error != 0 ? std::string(std::strerror(error)) : otherwise);
}

bool WavFileWriter::open(int descriptor) {
    target_ = std::make_unique<Target>();
    target_->descriptor = descriptor;
    return begin();
}

bool WavFileWriter::openInMemory() {
    target_ = std::make_unique<Target>();
    return begin();
}

bool WavFileWriter::begin() {
    if (channels_ == 0)
        return fail("a WAV file needs at least one channel");
    // libsndfile says only "Format not recognised." of more.
    if (const std::string refused = channelsRefusal(channels_); !refused.empty())
        return fail(refused);
    if (sampleRate_ == 0 || sampleRate_ > uint32_t(std::numeric_limits<int>::max()) ||
        channels_ > uint32_t(std::numeric_limits<int>::max()))
        return fail("a WAV file cannot hold " + std::to_string(channels_) + " channels at " +
                    std::to_string(sampleRate_) + " Hz");
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate_);
    info.channels = static_cast<int>(channels_);
    const bool isFloat = samples_ == Samples::Float32;
    // Hours of audio do not fit RIFF's 32-bit sizes: such a file is RF64 rather than lost. One of
    // unknown length starts as RF64 and is written as a plain WAV file at its close when it fits.
    const double expectedBytes = expectedFrames_ * channels_ * (isFloat ? sizeof(float) : sizeof(short));
    const bool known = std::isfinite(expectedBytes);
    const bool large = !known || needsRf64(static_cast<uint64_t>(expectedBytes));
    // Float samples start extensible, in every container alike, and take their plain form at the
    // close; PCM of more than two channels keeps it, with its channel mask.
    const int container = large ? SF_FORMAT_RF64 : isFloat || channels_ > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    info.format = container | (isFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SF_VIRTUAL_IO io{&Target::getLength, &Target::seek, &Target::read, &Target::write, &Target::tell};
    errno = 0;
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, target_.get());
    if (sound == nullptr) {
        // The header is written at once: a full disk shows here, in the system's words.
        return failWithErrno(target_->error, std::string("the WAV writer could not be made: ") + sf_strerror(nullptr));
    }
    sound_ = sound;
    if (target_->error != 0)
        return failWithErrno(target_->error, "");
    // The plain chunks every reader knows.
    sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!known)
        sf_command(sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool WavFileWriter::write(const short* interleaved, uint64_t frames) {
    if (hasFailed() || sound_ == nullptr)
        return false;
    if (frames == 0)
        return true;
    if (samples_ == Samples::Int16 && std::endian::native == std::endian::little)
        return writeRaw(interleaved, frames * channels_ * sizeof(short));
    if (sf_writef_short(static_cast<SNDFILE*>(sound_), interleaved, static_cast<sf_count_t>(frames)) ==
        static_cast<sf_count_t>(frames))
        return true;
    return failWithErrno(target_->error, sf_strerror(static_cast<SNDFILE*>(sound_)));
}

bool WavFileWriter::write(const float* interleaved, uint64_t frames) {
    if (hasFailed() || sound_ == nullptr)
        return false;
    if (frames == 0)
        return true;
    if (samples_ == Samples::Float32 && std::endian::native == std::endian::little)
        return writeRaw(interleaved, frames * channels_ * sizeof(float));
    if (sf_writef_float(static_cast<SNDFILE*>(sound_), interleaved, static_cast<sf_count_t>(frames)) ==
        static_cast<sf_count_t>(frames))
        return true;
    return failWithErrno(target_->error, sf_strerror(static_cast<SNDFILE*>(sound_)));
}

bool WavFileWriter::writeRaw(const void* samples, uint64_t bytes) {
    // The file's own sample bytes already: handed over whole, in one write, rather than copied
    // through the library's buffer of a few kilobytes at a time.
    if (sf_write_raw(static_cast<SNDFILE*>(sound_), samples, static_cast<sf_count_t>(bytes)) ==
        static_cast<sf_count_t>(bytes))
        return true;
    return failWithErrno(target_->error, sf_strerror(static_cast<SNDFILE*>(sound_)));
}

bool WavFileWriter::close() {
    if (sound_ == nullptr)
        return fail("the file was not begun");
    const int closed = sf_close(static_cast<SNDFILE*>(std::exchange(sound_, nullptr)));
    if (hasFailed())
        return false;
    if (closed != 0 || target_->error != 0)
        return failWithErrno(target_->error, sf_error_number(closed));
    return samples_ != Samples::Float32 || rewriteFloatFormat();
}

bool WavFileWriter::rewriteFloatFormat() {
    std::array<uint8_t, kHeaderLookBytes> header = target_->header;
    const size_t have = target_->headerBytes;
    if (have < 12 || (std::memcmp(header.data(), "RIFF", 4) != 0 && std::memcmp(header.data(), "RF64", 4) != 0) ||
        std::memcmp(header.data() + 8, "WAVE", 4) != 0)
        return fail("its header was not written");
    // The chunks before the samples, walked to the format chunk.
    for (size_t at = 12; at + 8 <= have;) {
        const uint32_t size = little32(header.data() + at + 4);
        if (std::memcmp(header.data() + at, "data", 4) == 0)
            break;
        if (std::memcmp(header.data() + at, "fmt ", 4) != 0) {
            at += 8 + size + (size & 1u);
            continue;
        }
        uint8_t* chunk = header.data() + at;
        // Extensible, of float samples (the sub-format's tag leads its GUID): the same chunk's
        // room becomes the plain float chunk and a filler chunk readers skip.
        if (size != kExtensibleFormatBytes || at + 8 + size > have || little16(chunk + 8) != kFormatExtensible ||
            little16(chunk + 8 + 24) != kFormatIeeeFloat)
            return true;
        putLittle32(chunk + 4, kIeeeFloatFormatBytes);
        putLittle16(chunk + 8, kFormatIeeeFloat);
        putLittle16(chunk + 8 + 16, 0); // no extension
        uint8_t* filler = chunk + 8 + kIeeeFloatFormatBytes;
        const uint32_t fillerBytes = kExtensibleFormatBytes - kIeeeFloatFormatBytes - 8;
        std::memcpy(filler, "JUNK", 4);
        putLittle32(filler + 4, fillerBytes);
        std::memset(filler + 8, 0, fillerBytes);
        const sf_count_t chunkBytes = 8 + kExtensibleFormatBytes;
        if (target_->writeAt(chunk, chunkBytes, static_cast<sf_count_t>(at)) != chunkBytes)
            return failWithErrno(target_->error, "its header could not be written");
        return true;
    }
    return true;
}

std::vector<uint8_t> WavFileWriter::takeImage() {
    if (target_ == nullptr || target_->descriptor >= 0)
        return {};
    return std::exchange(target_->image, {});
}

} // namespace zentrova
