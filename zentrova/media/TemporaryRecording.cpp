#include <zentrova/media/TemporaryRecording.h>

#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zentrova {

namespace {

// The file is written in blocks of this many bytes: few system calls, no copy through a stream
// buffer, and a block small enough to stay in the processor's cache between filling and writing.
constexpr size_t kFileBlockBytes = size_t(1) << 17;

size_t blockSamplesFor(uint32_t channels) {
    return std::max<size_t>(kFileBlockBytes / sizeof(float) / channels, 1) * channels;
}

// Reads `bytes` bytes; what lies past the file's end (frames lost at the end of a recording,
// which the file never reached) reads as silence. False on a read error.
bool readOrSilence(int descriptor, void* data, size_t bytes) {
    auto* out = static_cast<char*>(data);
    while (bytes != 0) {
        const ssize_t n = ::read(descriptor, out, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            std::memset(out, 0, bytes);
            return true;
        }
        out += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TemporaryRecording::TemporaryRecording(std::string path, uint32_t channels)
    : path_(std::move(path)), channels_(std::max<uint32_t>(channels, 1)),
      held_(blockSamplesFor(channels_) * sizeof(float), "A recorder's file block"),
      block_(std::make_unique_for_overwrite<float[]>(blockSamplesFor(channels_))),
      blockCapacity_(blockSamplesFor(channels_)), planarReads_(channels_) {}

TemporaryRecording::TemporaryRecording(std::function<std::string()> folder, std::string name, uint32_t channels)
    : TemporaryRecording(std::string(), channels) {
    folder_ = std::move(folder);
    name_ = std::move(name);
}

const std::string& TemporaryRecording::getPath() const {
    std::call_once(pathOnce_, [this] {
        if (!folder_)
            return;
        const std::string folder = folder_();
        path_ = folder.empty() || folder.back() == '/' ? folder + name_ : folder + "/" + name_;
    });
    return path_;
}

TemporaryRecording::~TemporaryRecording() {
    remove();
}

void TemporaryRecording::open() {
    (void)getPath();
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    // Locked before it is emptied: a start elsewhere must not take it for an ended run's, and a
    // file of this name that another running process holds (a folder shared across PID
    // namespaces) is not touched.
    errno = 0;
    if (!lock_.isAtPath(path_))
        lock_ = filesystem::ScratchLock::lockFile(path_);
    std::string reason;
    // A lock another process holds leaves the try's own error behind, or none.
    if (!lock_.isHeld())
        reason = errno == 0 || errno == EWOULDBLOCK ? std::string("another running process holds a file of that name")
                                                    : std::string(std::strerror(errno));
    int fd = -1;
    while (lock_.isHeld() && fd < 0) {
        fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno != EINTR) {
            reason = std::strerror(errno);
            break;
        }
    }
    // A file that takes no block would only count the whole recording as lost and answer silence
    // at stop: a folder with no room (or past a quota, or a file-size limit) is told now. The block
    // is only tried, and given back: a file system that cannot reserve room is not refused.
    if (fd >= 0) {
        const int tried = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(kFileBlockBytes)) == 0 ? 0 : errno;
        if (tried == ENOSPC || tried == EDQUOT || tried == EFBIG) {
            reason = std::strerror(tried);
            ::close(std::exchange(fd, -1));
        } else if (tried == 0) {
            (void)::ftruncate(fd, 0);
        }
    }
    if (fd < 0) {
        remove();
        throw std::runtime_error("Could not open output stream for path: " + path_ + " (" + reason + ")");
    }
    descriptor_ = fd;
    blockSamples_ = 0;
    fileBytes_.store(0, std::memory_order_relaxed);
    streakWrites_ = 0;
    streakBytes_ = 0;
    streakError_ = 0;
    lostFrames_.store(0);
    failure_.store(0);
}

void TemporaryRecording::write(const float* interleaved, uint32_t frames) {
    size_t samples = size_t(frames) * channels_;
    while (samples != 0) {
        if (blockSamples_ == blockCapacity_)
            writeBlock();
        const size_t n = std::min(samples, blockCapacity_ - blockSamples_);
        std::memcpy(block_.get() + blockSamples_, interleaved, n * sizeof(float));
        blockSamples_ += n;
        interleaved += n;
        samples -= n;
    }
}

void TemporaryRecording::writePlanar(const float* const* channels, uint32_t frames) {
    std::vector<const float*>& from = planarReads_;
    std::copy(channels, channels + channels_, from.begin());
    const size_t blockFrames = blockCapacity_ / channels_;
    for (uint32_t done = 0; done < frames;) {
        if (blockSamples_ == blockCapacity_)
            writeBlock();
        const auto n = static_cast<uint32_t>(std::min<size_t>(frames - done, blockFrames - blockSamples_ / channels_));
        float* out = block_.get() + blockSamples_;
        if (channels_ == 1)
            std::memcpy(out, from[0], size_t(n) * sizeof(float));
        else
            conversion::interleave<float>(from.data(), out, channels_, n);
        for (const float*& channel : from)
            channel += n;
        blockSamples_ += size_t(n) * channels_;
        done += n;
    }
}

void TemporaryRecording::writeSilence(uint64_t frames) {
    uint64_t samples = frames * channels_;
    while (samples != 0) {
        if (blockSamples_ == blockCapacity_)
            writeBlock();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(samples, blockCapacity_ - blockSamples_));
        std::fill_n(block_.get() + blockSamples_, n, 0.0f);
        blockSamples_ += n;
        samples -= n;
    }
}

void TemporaryRecording::flush() {
    writeBlock();
}

void TemporaryRecording::close() {
    if (descriptor_ < 0)
        return;
    writeBlock();
    endFailureStreak();
    ::close(std::exchange(descriptor_, -1));
}

void TemporaryRecording::remove() {
    endFailureStreak();
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    blockSamples_ = 0;
    // Only the file this object made, and while it is still locked. Without a lock the file was
    // never made here, and its path need not even be known.
    if (lock_.isHeld() && lock_.isAtPath(path_)) {
        ::unlink(path_.c_str());
        ::unlink(filesystem::KeptRecording::notePath(path_).c_str());
    }
    noted_ = {};
    lock_.release();
}

void TemporaryRecording::leave() {
    close();
    blockSamples_ = 0;
    // The note stays with it: whoever finds it keeps it under its name.
    noted_ = {};
    lock_.release();
}

std::string TemporaryRecording::keepAs(const std::string& stem, uint32_t sampleRate, std::string& error) {
    close();
    if (!lock_.isAtPath(path_)) {
        error = "the temporary file is no longer this recording's";
        return {};
    }
    const std::string kept = filesystem::KeptRecording::keep(path_, stem, channels_, sampleRate, error);
    if (kept.empty())
        return {};
    ::unlink(filesystem::KeptRecording::notePath(path_).c_str());
    noted_ = {};
    lock_.release();
    return kept;
}

void TemporaryRecording::noteRate(uint32_t sampleRate) {
    if (sampleRate != 0 && noted_.has_value() && noted_->sampleRate != sampleRate)
        (void)noteFormat(sampleRate, noted_->stem);
}

int TemporaryRecording::noteFormat(uint32_t sampleRate, const std::string& stem) {
    (void)getPath();
    if (noted_.has_value() && noted_->sampleRate == sampleRate && noted_->stem == stem)
        return 0;
    const filesystem::KeptRecording::Note note{channels_, sampleRate, stem};
    const int failure = filesystem::KeptRecording::writeNote(path_, note);
    if (failure == 0)
        noted_ = note;
    return failure;
}

void TemporaryRecording::writeBlock() {
    if (blockSamples_ == 0)
        return;
    const size_t bytes = blockSamples_ * sizeof(float);
    const size_t frameBytes = size_t(channels_) * sizeof(float);
    blockSamples_ = 0;
    const auto* data = reinterpret_cast<const char*>(block_.get());
    size_t written = 0;
    int error = descriptor_ >= 0 ? 0 : EBADF;
    while (error == 0 && written < bytes) {
        // A piece this large goes in one system call, unless the file system takes only part of it.
        const ssize_t n = ::write(descriptor_, data + written, bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = EIO;
        else
            written += static_cast<size_t>(n);
    }
    if (error == 0) {
        fileBytes_.fetch_add(bytes, std::memory_order_relaxed);
        endFailureStreak();
        if (Logger::isEnabled(LogLevel::Trace))
            Logger::trace("[RecorderNode] Successfully written " + std::to_string(bytes) + " bytes to temp file.");
        return;
    }
    // Only whole frames count as recorded: a frame cut short is cut off the file again, so that the
    // frames lost are silence from their first sample on.
    const size_t kept = written / frameBytes * frameBytes;
    if (kept != written && descriptor_ >= 0)
        (void)::ftruncate(descriptor_, off_t(fileBytes_.load(std::memory_order_relaxed) + kept));
    // The lost frames keep their place: the next block goes after them, and the hole between (or,
    // at the end, the file's end) reads back as silence, so later audio keeps its time.
    const uint64_t next = fileBytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (descriptor_ >= 0)
        (void)::lseek(descriptor_, off_t(next), SEEK_SET);
    lostFrames_.fetch_add((bytes - kept) / frameBytes, std::memory_order_relaxed);
    int none = 0;
    failure_.compare_exchange_strong(none, error);
    // A full disk fails every block until it has room again: one line for the whole run.
    if (streakWrites_++ == 0)
        streakError_ = error;
    streakBytes_ += bytes - kept;
}

void TemporaryRecording::endFailureStreak() {
    if (streakWrites_ == 0)
        return;
    const uint64_t frameBytes = uint64_t(channels_) * sizeof(float);
    Logger::error("[RecorderNode] Could not write " + std::to_string(streakBytes_ / frameBytes) + " frames (" +
                  std::to_string(streakBytes_) + " bytes) to temp file in " + std::to_string(streakWrites_) +
                  (streakWrites_ == 1 ? " write (" : " writes (") + std::strerror(streakError_) +
                  "); they are kept as silence.");
    streakWrites_ = 0;
    streakBytes_ = 0;
    streakError_ = 0;
}

std::string TemporaryRecording::getFailureReason() const {
    const int failure = failure_.load();
    return failure == 0 ? std::string() : std::string(std::strerror(failure));
}

uint64_t TemporaryRecording::getRecordedFrames() const {
    return fileBytes_.load(std::memory_order_relaxed) / (uint64_t(sizeof(float)) * channels_);
}

bool TemporaryRecording::readPieces(uint32_t maxFrames, const std::function<bool(const float*, uint32_t)>& piece) const {
    int fd;
    do {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t frameBytes = uint64_t(sizeof(float)) * channels_;
    const uint64_t frames = getRecordedFrames();
    const uint64_t pieceFrames = std::max<uint64_t>(std::min<uint64_t>(maxFrames, frames), 1);
    // Copied out of the file into one piece's memory, used again for every piece: mapping the file
    // instead costs the process a page fault for every few pages of the recording (on a virtual
    // machine that pages by shadow tables, more than the whole copy), and its reading would grow
    // with the recording's length. A piece that fits the block is read into the block, empty once
    // the file is closed and with its pages already the process's from the writing; fresh memory
    // would fault in each of its pages again.
    const size_t pieceSamples = size_t(pieceFrames) * channels_;
    std::unique_ptr<float[]> own;
    float* samples = block_.get();
    if (isOpen() || blockSamples_ != 0 || pieceSamples > blockCapacity_) {
        own = std::make_unique_for_overwrite<float[]>(pieceSamples);
        samples = own.get();
    }
    for (uint64_t done = 0; done < frames;) {
        const auto count = static_cast<uint32_t>(std::min(pieceFrames, frames - done));
        if (!readOrSilence(fd, samples, size_t(count) * frameBytes) || !piece(samples, count))
            return false;
        done += count;
    }
    return true;
}

} // namespace zentrova
