#include <zentrova/platform/sim/hardware/AudioInputSource.h>

#include <zentrova/core/AudioFileSignature.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace zentrova::sim {

struct AudioInputSource::Stream {
    explicit Stream(int fd) : descriptor(fd) {}
    ~Stream() { ::close(descriptor); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // libsndfile, taking the stream for a file, may look past the header and come back: what it
    // reads while it opens the file is kept, as far as the header is read ahead, and a place the
    // stream has not reached, or has passed beyond what is kept, holds nothing.
    sf_count_t read(void* into, sf_count_t count) {
        auto* bytes = static_cast<uint8_t*>(into);
        sf_count_t done = 0;
        while (done < count) {
            if (position < static_cast<sf_count_t>(head.size())) {
                const sf_count_t n = std::min(count - done, static_cast<sf_count_t>(head.size()) - position);
                std::memcpy(bytes + done, head.data() + position, static_cast<size_t>(n));
                position += n;
                done += n;
                continue;
            }
            if (position != consumed)
                break;
            const ssize_t got = ::read(descriptor, bytes + done, static_cast<size_t>(count - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (opening && head.size() == static_cast<size_t>(consumed) &&
                head.size() + static_cast<size_t>(got) <= AudioFileSignature::kStreamHeadBytes)
                head.insert(head.end(), bytes + done, bytes + done + got);
            consumed += got;
            position += got;
            done += got;
        }
        return done;
    }

    int descriptor;
    std::vector<uint8_t> head; // the stream's first bytes
    sf_count_t consumed = 0;   // bytes taken from the descriptor
    sf_count_t position = 0;   // where libsndfile reads next
    bool opening = true;
};

namespace {

SF_VIRTUAL_IO streamInterface() {
    SF_VIRTUAL_IO io{};
    // The length is unknown, as libsndfile takes a pipe's.
    io.get_filelen = [](void*) -> sf_count_t { return std::numeric_limits<sf_count_t>::max(); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* stream = static_cast<AudioInputSource::Stream*>(user);
        const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? stream->position + offset : -1;
        if (to < 0)
            return -1;
        stream->position = to;
        return to;
    };
    io.read = [](void* into, sf_count_t count, void* user) {
        return static_cast<AudioInputSource::Stream*>(user)->read(into, count);
    };
    io.write = nullptr;
    io.tell = [](void* user) { return static_cast<AudioInputSource::Stream*>(user)->position; };
    return io;
}

// The file opened without waiting: a FIFO opens at once, and its first bytes are then waited for
// beside `stop` (readable once the process is asked to stop), so that a FIFO nobody writes to
// does not hold the play past its first stop signal. -1 with errno set when it does not open.
int openWithoutHanging(const std::string& path, int stop) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return fd;
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(waits, stop >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && waits[1].revents == 0)
            break;
        ::close(fd);
        errno = ready < 0 ? errno : EINTR;
        return -1;
    }
    // Read as a file is read from here on: each read waits for what the writer has not sent yet.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

SNDFILE* openWav(const std::string& path, int stop, SF_INFO& info, std::unique_ptr<AudioInputSource::Stream>& stream) {
    info = SF_INFO{};
    const int fd = openWithoutHanging(path, stop);
    if (fd < 0)
        throw std::invalid_argument("Could not open the input WAV file '" + path + "': " + std::strerror(errno));
    // A file is looked at before libsndfile opens it: MPEG audio, bare or in a WAV file, it would
    // decode through a libmpg123 of its own that prints to the terminal. A FIFO's bytes can be
    // read only once: its header is read here, and libsndfile reads those same bytes.
    struct stat status {};
    const bool fifo = ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
    std::unique_ptr<AudioInputSource::Stream> opened = fifo ? std::make_unique<AudioInputSource::Stream>(fd) : nullptr;
    std::string refusal;
    if (fifo) {
        refusal = AudioFileSignature::mpegOfStream(
            [fd](uint8_t* into, size_t size) -> size_t {
                for (;;) {
                    const ssize_t got = ::read(fd, into, size);
                    if (got >= 0 || errno != EINTR)
                        return got > 0 ? size_t(got) : 0;
                }
            },
            opened->head);
        opened->consumed = static_cast<sf_count_t>(opened->head.size());
    } else {
        refusal = AudioFileSignature::mpegOfDescriptor(fd);
    }
    if (!refusal.empty()) {
        if (!fifo)
            ::close(fd);
        throw std::invalid_argument("Could not open the input WAV file '" + path + "': " + refusal);
    }
    SF_VIRTUAL_IO io = streamInterface();
    SNDFILE* file = fifo ? sf_open_virtual(&io, SFM_READ, &info, opened.get()) : sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr)
        throw std::invalid_argument("Could not open the input WAV file '" + path + "': " + sf_strerror(nullptr));
    if (fifo)
        opened->opening = false;
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        throw std::invalid_argument("The input WAV file '" + path + "' has no audio.");
    }
    // libsndfile reads many formats, MP3 and Ogg among them: the microphone reads WAV only, so
    // that each format has one decoder, the library's own.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
        sf_close(file);
        throw std::invalid_argument("Could not open the input WAV file '" + path + "': The file holds no WAV audio");
    }
    stream = std::move(opened);
    return file;
}

} // namespace

AudioInputSource::~AudioInputSource() { close(); }

uint32_t AudioInputSource::openFile(const AudioHardwareSettings& settings) {
    close();
    if (settings.input != AudioHardwareSettings::Input::Wav)
        return 0;
    SF_INFO info;
    file_ = openWav(settings.inputPath, settings.inputStopDescriptor, info, stream_);
    fileChannels_ = info.channels;
    fileFrames_ = info.frames;
    unread_ = true;
    return static_cast<uint32_t>(info.samplerate);
}

void AudioInputSource::open(const AudioHardwareSettings& settings, uint32_t sampleRate, uint32_t maxFrames) {
    // The file opened for its rate is read from its first frame: a FIFO cannot be opened a second
    // time for what its writer already sent, nor a writer be left without a reader between two
    // opens. A later start reads a file from its beginning again.
    if (!unread_ || settings.input != AudioHardwareSettings::Input::Wav)
        close();
    kind_ = settings.input;
    finished_ = false;
    phase_ = 0.0;
    phaseStep_ = 2.0 * std::numbers::pi * settings.sineHz / static_cast<double>(sampleRate);
    if (kind_ == AudioHardwareSettings::Input::Wav) {
        if (file_ == nullptr) {
            SF_INFO info;
            file_ = openWav(settings.inputPath, settings.inputStopDescriptor, info, stream_);
            fileChannels_ = info.channels;
            fileFrames_ = info.frames;
        }
        unread_ = false;
        framesRead_ = 0;
        interleaved_.assign(static_cast<size_t>(maxFrames) * static_cast<size_t>(fileChannels_), 0.0f);
    }
}

void AudioInputSource::close() {
    if (file_ != nullptr)
        sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    stream_.reset();
    unread_ = false;
}

void AudioInputSource::read(float* const* planes, uint32_t channels, uint32_t frames) {
    switch (kind_) {
    case AudioHardwareSettings::Input::Silence:
        for (uint32_t c = 0; c < channels; ++c)
            std::fill_n(planes[c], frames, 0.0f);
        return;
    case AudioHardwareSettings::Input::Sine:
        for (uint32_t i = 0; i < frames; ++i) {
            const float s = AudioHardwareSettings::kSineAmplitude * static_cast<float>(std::sin(phase_));
            for (uint32_t c = 0; c < channels; ++c)
                planes[c][i] = s;
            phase_ += phaseStep_;
            if (phase_ >= 2.0 * std::numbers::pi)
                phase_ -= 2.0 * std::numbers::pi;
        }
        return;
    case AudioHardwareSettings::Input::Wav:
        break;
    }
    sf_count_t got = 0;
    if (file_ != nullptr && !finished_)
        got = sf_readf_float(static_cast<SNDFILE*>(file_), interleaved_.data(), frames);
    framesRead_ += std::max<sf_count_t>(got, 0);
    if (got < static_cast<sf_count_t>(frames) || framesRead_ >= fileFrames_)
        finished_ = true;
    const auto n = static_cast<uint32_t>(std::max<sf_count_t>(got, 0));
    for (uint32_t c = 0; c < channels; ++c) {
        const int source = fileChannels_ == 1 ? 0 : static_cast<int>(std::min<uint32_t>(c, fileChannels_ - 1));
        const bool present = fileChannels_ == 1 || static_cast<int>(c) < fileChannels_;
        for (uint32_t i = 0; i < n; ++i)
            planes[c][i] = present ? interleaved_[static_cast<size_t>(i) * fileChannels_ + source] : 0.0f;
        std::fill(planes[c] + n, planes[c] + frames, 0.0f);
    }
}

} // namespace zentrova::sim
