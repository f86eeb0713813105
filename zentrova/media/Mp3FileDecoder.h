#pragma once

#include <zentrova/core/MpegAudioDecoder.h>
#include <zentrova/media/AudioFileDecoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// Decodes an MP3 file from disk a frame at a time, feeding the decoder Mp3Decoder feeds with the
// whole file in memory (MpegAudioDecoder) the file's pieces as it reads them, so the samples are
// the same; only a piece and the one frame being delivered are held.
//
// The stream's shape is the first decoded frame's: its rate, and two channels for a stereo frame,
// one for a mono one (a mono frame of a stereo stream plays on both channels; a stereo frame of a
// stream that began mono gives its left channel). One thread at a time.
class Mp3FileDecoder : public AudioFileDecoder {
public:
    // Opens the file and decodes up to its first frame; throws std::runtime_error "Path not
    // readable" when the file cannot be opened, and a sentence saying why when it is empty, holds
    // another format (a WAV, Ogg, FLAC or AIFF file named .mp3) or no frame decodes.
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
    void restart();
    // The next frame into the frame area; false at the end of the stream.
    bool decodeFrame();

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    MpegAudioDecoder decoder_;
    std::vector<unsigned char> piece_;
    std::vector<float> frame_; // the frame being delivered, interleaved
    size_t frameFrames_ = 0;
    size_t frameOffset_ = 0;
    bool atEndOfFile_ = false;
    unsigned sampleRate_ = 0;
    unsigned numberOfChannels_ = 0;
    uint64_t declaredFrames_ = 0;
};

} // namespace zentrova
