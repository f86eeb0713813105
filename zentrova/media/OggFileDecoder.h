#pragma once

#include <zentrova/media/AudioFileDecoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct OggVorbis_File;

namespace zentrova {

// Decodes an Ogg Vorbis file from disk a piece at a time through vorbisfile, with the same reads
// as OggDecoder over the whole file in memory, so the samples are the same: the first channel,
// 16-bit decoding divided by 32767, never more frames than the stream declares. A read error
// mid-stream ends the stream there and is reported by hasFailed (the whole-file decoder fails).
class OggFileDecoder : public AudioFileDecoder {
public:
    // Throws std::runtime_error "Path not readable" when the file cannot be opened, and a sentence
    // saying why when it is empty, holds another format (a WAV, MP3, FLAC or AIFF file named
    // .ogg), or is no Ogg Vorbis stream with a length and a rate.
    explicit OggFileDecoder(const std::string& path);
    ~OggFileDecoder() override;
    OggFileDecoder(const OggFileDecoder&) = delete;
    OggFileDecoder& operator=(const OggFileDecoder&) = delete;

    unsigned getSampleRate() const override { return sampleRate_; }
    unsigned getNumberOfChannels() const override { return 1; }
    uint64_t getDeclaredNumberOfFrames() const override { return declaredFrames_; }
    unsigned read(float* output, unsigned numberOfFrames) override;
    uint64_t skip(uint64_t numberOfFrames) override;
    bool atEnd() override;
    void rewind() override;
    bool hasFailed() const override { return failed_; }

private:
    void open();
    void close();
    // The next piece into the frame area; false at the end of the stream.
    bool decodePiece();

    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    std::unique_ptr<OggVorbis_File> vorbis_;
    bool vorbisOpen_ = false;
    std::vector<float> piece_;
    size_t pieceFrames_ = 0;
    size_t pieceOffset_ = 0;
    uint64_t declaredFrames_ = 0;
    uint64_t decodedFrames_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    unsigned sampleRate_ = 0;
};

} // namespace zentrova
