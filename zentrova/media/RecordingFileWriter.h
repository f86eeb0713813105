#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/OutputFile.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/media/Codec.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class Mp3Encoder;
class OggEncoder;
class WavFileWriter;

// A recording encoded into its final file as its blocks come, for a consumer that renders offline
// and for a recorder's saved take (RecordingEncoder): each block is converted to the recording
// rate, encoded and written at once into the private output file
// (ZentrovaRuntime::createOutputFile), which takes its name only when it is committed. Nothing is
// kept in between, so a recording of any length needs no room but the file's own: a render's
// outputs, a saved take and a diagnostic dump.
//
// WAV keeps every channel as 16-bit PCM, written by WavFileWriter (RF64 where the sizes would pass
// a plain WAV's), MP3 and
// Ogg carry the first channel. A write that fails (a full disk, a file-size limit) marks
// the writer failed with the system's reason; no later block is written and nothing is committed.
// Blocks are gathered into writes of 64 KiB, so a failure shows at the block that fills one.
//
// One thread at a time, any but the audio thread (the thread that renders offline).
class RecordingFileWriter {
public:
    // The most frames of each channel a conversion step takes.
    static constexpr uint32_t PIECE_FRAMES = 8192;

    // expectedFrames: the most frames, at the recording rate, the file will hold for certain
    // (infinity while that is not known; an estimate, as a compressed input's length before it was
    // read to its end, is not); 0 for a file without a frame. A WAV file whose samples could pass a
    // plain WAV's sizes is written as RF64, and one whose length is not known as RF64 that becomes a
    // plain WAV file at its close when it fits.
    RecordingFileWriter(std::string path, Codec codec, uint32_t channels, uint32_t inputRate, uint32_t recordingRate,
                        double expectedFrames);
    // A file that was not committed leaves nothing under its name.
    ~RecordingFileWriter();
    RecordingFileWriter(const RecordingFileWriter&) = delete;
    RecordingFileWriter& operator=(const RecordingFileWriter&) = delete;

    // Makes the private file, the encoder and the conversion scratch; false (failure() says why)
    // when any cannot be made.
    bool open();
    // The block's first `frames` frames of its first channels (planar, or mono); false once a write
    // has failed.
    bool writeBlock(const AudioBuffer<float>& buffer, uint32_t frames);
    // `frames` frames of the writer's channels, frame after frame (as a temporary recording holds
    // them); false once a write has failed.
    bool writeInterleaved(const float* interleaved, uint64_t frames);
    // The converter's tail and the encoder's end written (a WAV file's header completed); false
    // (failure() says why) when any of that fails, or when no frame was written to a writer that
    // expected some. The file is then whole but still private: file() is put in place by the
    // caller, with the other files of its run (OutputFileSet).
    bool complete();
    // complete(), and the file put in place alone.
    bool finish();
    // The private file; open() made it.
    filesystem::OutputFile& file() { return *file_; }

    bool hasFailed() const { return !failure_.empty(); }
    // In a few words, the system's where it gave them ("No space left on device"); empty while
    // nothing failed.
    const std::string& failure() const { return failure_; }
    const std::string& getPath() const { return path_; }

private:
    bool writeConverted(const float* interleaved, uint32_t frames);
    bool encode(const float* interleaved, uint32_t frames);
    // Hands the file what has gathered; false (failed) when it is not all written.
    bool flush();
    bool fail(const std::string& reason);

    const std::string path_;
    const Codec codec_;
    const uint32_t channels_;
    const uint32_t inputRate_;
    const uint32_t recordingRate_;
    const double expectedFrames_;

    std::optional<filesystem::OutputFile> file_;
    std::unique_ptr<WavFileWriter> wav_;
    std::unique_ptr<Mp3Encoder> mp3_;
    std::unique_ptr<OggEncoder> ogg_;
    ResourceLimits::BufferedAudio heldScratch_;
    std::unique_ptr<Resampler> resampler_;
    // Scratch sized for the longest piece but written only as far as pieces reach: left
    // uninitialised, a short render touches (and the system hands over) only the pages it uses.
    std::unique_ptr<float[]> interleaved_;
    std::unique_ptr<float[]> converted_;
    std::unique_ptr<float[]> firstChannel_;
    // WAV: the 16-bit samples not yet written (pending_ of them); MP3 and Ogg: one piece's.
    std::unique_ptr<short[]> samples_;
    // writeBlock's read position in each channel, made by open().
    std::vector<const float*> blockReads_;
    size_t pending_ = 0;
    // MP3 and Ogg: the encoded bytes not yet written.
    std::vector<uint8_t> encoded_;
    uint64_t frames_ = 0;
    std::string failure_;
};

} // namespace zentrova
