#include <zentrova/platform/linux/PlatformAudioFileReader.h>

#include <zentrova/core/AudioFileSignature.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zentrova {

namespace {
constexpr sf_count_t kReadFrames = 65536;
// No format this reader knows packs more than a few samples into a byte; the declared length
// only sizes the first reservation up to this many samples per file byte.
constexpr uint64_t kReserveSamplesPerFileByte = 16;
} // namespace

struct PlatformAudioFileReader::Impl {
    SNDFILE* file = nullptr;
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
    // MP3 stays libsndfile's here, as the readers this one stands in for read it; MPEG in a WAV
    // file is no format those readers take.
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
    impl_->fileBytes = static_cast<uint64_t>(status.st_size);
    impl_->error.clear();
    return true;
}

unsigned PlatformAudioFileReader::getSampleRate() const { return static_cast<unsigned>(impl_->info.samplerate); }

unsigned PlatformAudioFileReader::getNumberOfChannels() const { return static_cast<unsigned>(impl_->info.channels); }

bool PlatformAudioFileReader::isInterleaved() const { return impl_->file != nullptr; }

uint64_t PlatformAudioFileReader::getLengthInFrames() const { return static_cast<uint64_t>(impl_->info.frames); }

bool PlatformAudioFileReader::readAll(std::vector<float>& destination) {
    if (impl_->file == nullptr) {
        impl_->error = "No file is open";
        return false;
    }
    const size_t before = destination.size();
    try {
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
