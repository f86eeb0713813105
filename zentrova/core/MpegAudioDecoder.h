#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zentrova {

// MPEG audio (MP3, and layers 1 and 2) decoded by libmpg123 from bytes handed to it as they come:
// a whole file held in memory, a file read a piece at a time, or a network stream's packets all go
// through this one decoder, so each decodes any bytes alike. Frames come out as 16-bit samples,
// whole (every frame of the stream, as the encoder wrote it) unless the caller asks for the
// encoder's delay and padding, as a LAME or Xing Info header gives them, to be cut off.
//
// The library is kept quiet: damaged data is counted, never printed. Work is bounded by the bytes
// fed: every call either gives a frame, consumes input, or answers that it needs more. One thread
// at a time; feeding allocates inside the library as its input buffer grows.
class MpegAudioDecoder {
public:
    // One decoded frame; the samples stay valid until the next call on the decoder.
    struct Frame {
        const int16_t* samples = nullptr; // interleaved
        size_t frames = 0;
        unsigned channels = 0;
        unsigned sampleRate = 0;
        unsigned bitRate = 0; // kbit/s, 0 for a free-format stream
    };

    // What becomes of the encoder's delay before the first sample and padding after the last.
    enum class EncoderPadding { Kept, Removed };

    // Throws std::runtime_error when the library cannot make a decoder.
    explicit MpegAudioDecoder(EncoderPadding padding = EncoderPadding::Kept);
    ~MpegAudioDecoder();
    MpegAudioDecoder(const MpegAudioDecoder&) = delete;
    MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;

    // Hands bytes over (the decoder keeps a copy); false when the library refused them.
    bool feed(const uint8_t* bytes, size_t size);
    // The next whole frame from what was fed; false when none is complete yet.
    bool nextFrame(Frame& frame);
    // Forgets everything fed and decoded, as for a new stream.
    void restart();

    // The frame count the stream's Info header declares, else 0 (known once a frame decoded).
    uint64_t getDeclaredNumberOfFrames() const;
    // Times the library found damaged or foreign data, since the decoder was made.
    uint64_t getErrorCount() const { return errors_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint64_t errors_ = 0;
};

} // namespace zentrova
