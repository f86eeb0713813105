#pragma once

#include <zentrova/media/AudioFileDecoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct hip_global_struct;

namespace zentrova {

// Decodes an MP3 file from disk a frame at a time through LAME's hip decoder, reading the file in
// the same 1 KB pieces and calling the decoder in the same order as Mp3Decoder does with the whole
// file in memory, so the samples are the same; only the one frame being delivered is held.
//
// The stream's shape is the first decoded frame's: its rate, and two channels for a stereo frame,
// one for a mono one (a mono frame of a stereo stream plays on both channels; a stereo frame of a
// stream that began mono gives its left channel). One thread at a time.
class Mp3FileDecoder : public AudioFileDecoder {
public:
    // Opens the file and decodes up to its first frame; throws std::runtime_error "Path not
    // readable" when the file cannot be opened or is empty, and "Could not load audio" when no
    // frame decodes.
    explicit Mp3FileDecoder(const std::string& path);
    ~Mp3FileDecoder() override;
    Mp3FileDecoder(const Mp3FileDecoder&) = delete;
    Mp3FileDecoder& operator=(const Mp3FileDecoder&) = delete;

    unsigned getSampleRate() const override { return sampleRate_; }
    unsigned getNumberOfChannels() const override { return numberOfChannels_; }
    // The frame count the stream's Info header gives, else 0.
    uint64_t getDeclaredNumberOfFrames() const override { return declaredFrames_; }
    unsigned read(float* output, unsigned numberOfFrames) override;
    uint64_t skip(uint64_t numberOfFrames) override;
    bool atEnd() override;
    void rewind() override;

private:
    struct HipCloser {
        void operator()(hip_global_struct* hip) const;
    };

    void restart();
    // The next frame into the frame area; false at the end of the stream.
    bool decodeFrame();
    // One decoder call over `length` new bytes of the piece; true when it gave a frame.
    bool callDecoder(size_t length);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    uint64_t fileSize_ = 0;
    std::unique_ptr<hip_global_struct, HipCloser> hip_;
    std::vector<unsigned char> piece_;
    std::vector<short> left_, right_;
    std::vector<float> frame_; // the frame being delivered, interleaved
    size_t frameFrames_ = 0;
    size_t frameOffset_ = 0;
    bool inRound_ = false;
    bool atEndOfFile_ = false;
    int idleCalls_ = 0;
    uint64_t callsLeft_ = 0;
    unsigned sampleRate_ = 0;
    unsigned numberOfChannels_ = 0;
    uint64_t declaredFrames_ = 0;
};

} // namespace zentrova
