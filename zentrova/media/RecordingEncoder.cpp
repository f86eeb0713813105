#include <zentrova/media/RecordingEncoder.h>

#include <zentrova/media/RecordingFileWriter.h>
#include <zentrova/media/TemporaryRecording.h>

#include <algorithm>

namespace zentrova {

namespace {

// The temporary recording is read back in pieces of about this many bytes: a piece and what it
// becomes stay in the processor's cache until written.
constexpr size_t kPieceBytes = size_t(1) << 17;

uint32_t pieceFramesFor(uint32_t channels) {
    return static_cast<uint32_t>(std::max<size_t>(kPieceBytes / sizeof(float) / channels, 1));
}

// The system's reason where one is known.
std::string notWritten(const std::string& reason) {
    return reason.empty() ? std::string("the file could not be written") : reason;
}

} // namespace

bool RecordingEncoder::save(const TemporaryRecording& recording, const std::string& path, Codec codec,
                            uint32_t sampleRate, const std::atomic<bool>* cancel, std::string* failure) {
    std::string reason;
    const bool empty = recording.getRecordedFrames() == 0;
    if (empty)
        reason = "the recording holds no audio";
    const bool written = !empty && write(recording, path, codec, sampleRate, cancel, reason);
    if (failure != nullptr)
        *failure = written ? std::string() : reason;
    return written;
}

bool RecordingEncoder::write(const TemporaryRecording& recording, const std::string& path, Codec codec,
                             uint32_t sampleRate, const std::atomic<bool>* cancel, std::string& failure) {
    const uint32_t channels = recording.getNumberOfChannels();
    // Every frame, however many: the writer counts in 64 bits, and a recording cut short would
    // pass for the whole.
    const uint64_t frames = recording.getRecordedFrames();
    RecordingFileWriter writer(path, codec, channels, sampleRate, sampleRate, double(frames));
    if (!writer.open()) {
        failure = notWritten(writer.failure());
        return false;
    }
    uint64_t done = 0;
    bool cancelled = false;
    (void)recording.readPieces(pieceFramesFor(channels), [&](const float* piece, uint32_t count) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        const uint64_t taken = std::min<uint64_t>(count, frames - done);
        done += taken;
        return writer.writeInterleaved(piece, taken) && done < frames;
    });
    if (cancelled)
        return false;
    // A file cut short is no recording: uncommitted, the output file leaves none.
    if (done != frames || !writer.finish()) {
        failure = notWritten(writer.failure());
        return false;
    }
    return true;
}

} // namespace zentrova
