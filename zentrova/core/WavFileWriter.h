#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// The one writer of WAV files: a recorder's saved take and a render's outputs (through
// RecordingFileWriter), a diagnostic dump and an in-memory image (WavEncoder), and the simulated
// speaker's file. libsndfile writes it, to an open descriptor or to memory.
//
// - 16-bit PCM or 32-bit float samples, interleaved.
// - A file whose samples could pass a plain WAV file's 32-bit sizes is RF64, WAV's large-file form;
//   one whose length is not known starts as RF64 and becomes a plain WAV file at its close when
//   it fits.
// - A header every reader takes without a word: PCM of one or two channels as a plain format
//   chunk, more channels as WAVE_FORMAT_EXTENSIBLE with a channel mask, and float samples as
//   WAVE_FORMAT_IEEE_FLOAT with the size of its (empty) extension, as sox writes them: sox warns
//   of a float format chunk without it, and of an extensible one, in every form libsndfile gives.
// - fileBytes() is the one size a saved WAV file is counted at before it is written (the asset
//   quota's reservation).
//
// A failed write (a full disk, a file-size limit) leaves the writer failed with the system's
// reason; nothing later is written. One thread at a time, never the audio thread of a live graph
// (the file system may block).
class WavFileWriter {
public:
    enum class Samples { Int16, Float32 };

    // The most sample bytes a plain WAV file holds: its RIFF sizes are 32-bit, and the header
    // takes its share.
    static constexpr uint64_t LARGEST_PLAIN_DATA_BYTES = 0xFFFFFFFFull - 4096u;
    // Room the header this writer makes takes beyond the samples, in every form (RF64's and a
    // float file's included: about a hundred bytes).
    static constexpr uint64_t HEADER_BYTES = 256;
    // The most channels libsndfile writes into a WAV file (its own bound, whatever the header's
    // 16-bit count could say): a writer asked for more fails at open, saying so.
    static constexpr uint32_t MAX_CHANNELS = 1024;
    // "a WAV file holds at most 1024 channels, not 1500": why a file of `channels` channels cannot
    // be written, or empty when it can.
    static std::string channelsRefusal(uint32_t channels);

    // The most bytes a file of `frames` frames of `channels` samples takes on the disk.
    static uint64_t fileBytes(uint64_t frames, uint32_t channels, Samples samples);
    // Whether `dataBytes` of samples are written as RF64 rather than as a plain WAV file.
    static bool needsRf64(uint64_t dataBytes) { return dataBytes > LARGEST_PLAIN_DATA_BYTES; }

    // expectedFrames: the most frames the file will hold for certain; infinity while that is not
    // known (an estimate is not).
    WavFileWriter(Samples samples, uint32_t sampleRate, uint32_t channels, double expectedFrames);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Begins the file at the start of an open, empty file (the descriptor stays the caller's), or
    // as an image in memory (takeImage() after close()). The header is written at once: false
    // (failure() says why) when it cannot be.
    bool open(int descriptor);
    bool openInMemory();

    // `frames` frames, frame after frame. Samples of the other type are converted (float to 16-bit
    // as libsndfile scales them). False once a write has failed.
    bool write(const short* interleaved, uint64_t frames);
    bool write(const float* interleaved, uint64_t frames);

    // Completes the header with the sizes. False (failure() says why) when that, or any write
    // before, failed.
    bool close();

    // The image openInMemory() began, whole once closed; empty afterwards.
    std::vector<uint8_t> takeImage();

    bool hasFailed() const { return !failure_.empty(); }
    // In a few words, the system's where it gave them ("No space left on device").
    const std::string& failure() const { return failure_; }

private:
    struct Target;
    bool begin();
    bool fail(const std::string& reason);
    bool failWithErrno(int error, const std::string& otherwise);
    bool writeRaw(const void* samples, uint64_t bytes);
    // The float format chunk libsndfile wrote, in the form sox reads without a warning.
    bool rewriteFloatFormat();

    const Samples samples_;
    const uint32_t sampleRate_;
    const uint32_t channels_;
    const double expectedFrames_;
    std::unique_ptr<Target> target_;
    void* sound_ = nullptr; // SNDFILE*
    std::string failure_;
};

} // namespace zentrova
