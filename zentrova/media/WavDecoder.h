#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// Reads WAV files (RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and RF64) through libsndfile: whole files from
// memory or from a path, and as an object, a file opened for streaming.
//
// 16-bit PCM is read as 16-bit and divided by 32767; 32-bit float as float; other encodings at
// libsndfile's float scaling. Files of other formats are refused even where libsndfile could read
// them.
//
// The static decoders are stateless and run on any thread but the audio thread; failures are
// logged at error level and answered by false, with the samples vector as it was. A streaming
// reader is used by one thread at a time (the streamed file source's reader thread).
class WavDecoder {
public:
    // Appends the file's interleaved samples after what samples already holds and sets the rate
    // and channel count. A file without frames succeeds and appends nothing.
    static bool decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                       unsigned& numberOfChannels);
    static bool decode(const std::string& path, std::vector<float>& samples, unsigned& sampleRate,
                       unsigned& numberOfChannels);

    // How much of a WAV file whose header promises more than it holds (a copy cut short) can be
    // read, as in "0.50 s of 2.00 s (24000 of 96000 frames)"; empty for a file that holds what its
    // header says, and for one that is no regular WAV file. The decoders log it as a warning
    // (cutShortWarning) when they read such a file.
    static std::string describeCutShort(const std::string& path);
    // That warning's text, for a host that says it in words of its own instead.
    static std::string cutShortWarning(const std::string& path, const std::string& described);

    // Opens a file for streaming; throws std::runtime_error "Path not readable" when it cannot be
    // opened or is not a WAV file of at most 2^32 - 1 frames, and a sentence naming what it holds
    // when it is empty or begins as another format ("The file holds MP3 audio, not WAV").
    explicit WavDecoder(const std::string& path);
    ~WavDecoder();
    WavDecoder(const WavDecoder&) = delete;
    WavDecoder& operator=(const WavDecoder&) = delete;

    unsigned getNumberOfChannels() const;
    unsigned getSampleRate() const;
    unsigned getNumberOfFrames() const;

    // Writes numberOfFrames interleaved frames from startFrame into output (room for
    // numberOfFrames x channels floats); frames past the end of the file are written as silence.
    // False, with nothing written, when startFrame is at or past the end; false also when the file
    // could not deliver frames it holds.
    bool read(float* interleavedOutput, unsigned startFrame, unsigned numberOfFrames);

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

} // namespace zentrova
