#include <zentrova/media/RecordingEncoder.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/TemporaryRecording.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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

int RecordingEncoder::wavContainerFor(uint64_t dataBytes) {
    return dataBytes > LARGEST_PLAIN_WAV_DATA_BYTES ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
}

bool RecordingEncoder::save(const TemporaryRecording& recording, const std::string& path, Codec codec,
                            uint32_t sampleRate, const std::atomic<bool>* cancel, std::string* failure) {
    std::string reason;
    bool written = false;
    if (recording.getRecordedFrames() == 0)
        reason = "the recording holds no audio";
    else if (codec == Codec::WAV)
        written = saveWav(recording, path, sampleRate, cancel, reason);
    else if (codec == Codec::MP3 || codec == Codec::OGG)
        written = saveEncoded(recording, path, codec, sampleRate, cancel, reason);
    else
        // No encoder (APPLE): an empty file must not pass for a recording.
        reason = "no encoder for its codec";
    if (failure != nullptr)
        *failure = written ? std::string() : reason;
    return written;
}

bool RecordingEncoder::saveEncoded(const TemporaryRecording& recording, const std::string& path, Codec codec,
                                   uint32_t sampleRate, const std::atomic<bool>* cancel, std::string& failure) {
    const uint32_t channels = recording.getNumberOfChannels();
    // Every frame, however many: the streaming encoders count in 64 bits, and a recording cut short
    // would pass for the whole.
    const uint64_t frames = recording.getRecordedFrames();
    if (codec == Codec::OGG && frames < OggEncoder::MIN_SAMPLES) {
        failure = "the recording is too short to encode";
        return false;
    }
    std::optional<Mp3Encoder> mp3;
    std::optional<OggEncoder> ogg;
    if (codec == Codec::MP3)
        mp3.emplace(sampleRate);
    else
        ogg.emplace(sampleRate);
    filesystem::OutputFile file = ZentrovaRuntime::createOutputFile(path);
    if (!file.isOpen() || (mp3 ? !mp3->isOpen() : !ogg->isOpen())) {
        failure = file.isOpen() ? std::string("the encoder could not be made") : notWritten(file.failure());
        return false;
    }
    // The first channel as 16-bit samples, as the one-piece encoder takes it; the bytes each piece
    // completes go to the file at once.
    const uint32_t pieceFrames = pieceFramesFor(channels);
    std::vector<short> samples(std::min<uint64_t>(pieceFrames, frames));
    // Of more channels, the first is gathered first: converted as a whole array, its samples go
    // through the vector form of the rule rather than a call each.
    std::vector<float> firstChannel(channels > 1 ? samples.size() : 0);
    std::vector<uint8_t> encoded;
    encoded.reserve(size_t(1) << 16);
    uint64_t done = 0;
    bool cancelled = false;
    bool failed = false;
    (void)recording.readPieces(pieceFrames, [&](const float* piece, uint32_t count) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        count = static_cast<uint32_t>(std::min<uint64_t>(count, frames - done));
        const float* first = piece;
        if (channels > 1) {
            for (uint32_t f = 0; f < count; ++f)
                firstChannel[f] = piece[size_t(f) * channels];
            first = firstChannel.data();
        }
        conversion::floatToShortInt(first, samples.data(), count);
        done += count;
        encoded.clear();
        const bool added = mp3 ? mp3->add(samples.data(), count, encoded) : ogg->add(samples.data(), count, encoded);
        if (!added || !file.write(encoded.data(), encoded.size())) {
            failed = true;
            return false;
        }
        return done < frames;
    });
    bool written = !failed && !cancelled && done == frames;
    if (written) {
        encoded.clear();
        written = (mp3 ? mp3->finish(encoded) : ogg->finish(encoded)) && file.write(encoded.data(), encoded.size()) &&
                  file.commit();
    }
    // Not committed, the output file leaves nothing under the name.
    if (!written && !cancelled)
        failure = notWritten(file.failure());
    return written;
}

bool RecordingEncoder::saveWav(const TemporaryRecording& recording, const std::string& path, uint32_t sampleRate,
                               const std::atomic<bool>* cancel, std::string& failure) {
    const uint32_t channels = recording.getNumberOfChannels();
    const uint64_t frames = recording.getRecordedFrames();
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels);
    // A take of hours does not fit RIFF's 32-bit sizes: it is written as RF64 rather than lost.
    info.format = wavContainerFor(frames * channels * sizeof(short)) | SF_FORMAT_PCM_16;
    filesystem::OutputFile file = ZentrovaRuntime::createOutputFile(path);
    errno = 0;
    SNDFILE* output = file.isOpen() ? sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE) : nullptr;
    if (output == nullptr) {
        // The header is written at once: a full disk shows here, in the system's words.
        const int error = errno;
        failure = !file.isOpen() ? notWritten(file.failure())
                  : error != 0   ? std::string(std::strerror(error))
                                 : std::string("the WAV writer could not be made: ") + sf_strerror(nullptr);
        return false;
    }
    // The plain chunks every reader knows, as the in-memory encoder writes them.
    sf_command(output, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The 16-bit samples go to the file as they are (little-endian, as WAV stores them), in large
    // pieces past the library's own small buffer: each write is one system call.
    const uint32_t pieceFrames = static_cast<uint32_t>(std::min<uint64_t>(pieceFramesFor(channels), frames));
    const auto converted = std::make_unique_for_overwrite<short[]>(size_t(pieceFrames) * channels);
    bool cancelled = false;
    int writeError = 0;
    bool written = recording.readPieces(pieceFrames, [&](const float* piece, uint32_t count) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        const size_t values = size_t(count) * channels;
        conversion::floatToShortInt(piece, converted.get(), static_cast<unsigned>(values));
        if constexpr (std::endian::native == std::endian::big)
            for (size_t i = 0; i < values; ++i)
                converted[i] = static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(converted[i])));
        const auto bytes = sf_count_t(values * sizeof(short));
        errno = 0;
        if (sf_write_raw(output, converted.get(), bytes) == bytes)
            return true;
        // The library writes straight to the descriptor: errno is the system's reason.
        writeError = errno != 0 ? errno : EIO;
        return false;
    });
    // A file cut short is no recording: uncommitted, the output file leaves none.
    written = sf_close(output) == 0 && written && file.commit();
    if (!written && !cancelled)
        failure = notWritten(writeError != 0 ? std::strerror(writeError) : file.failure());
    return written;
}

} // namespace zentrova
