#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// The platform's audio-file reader on Linux: what the "apple" codec relies on (opening a file by
// path, its format and length, reading it whole as float samples, a readable description of every
// failure), built over libsndfile.
//
// It reads what libsndfile reads: WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3 among others. It does
// not read AAC, M4A or ALAC, which the Apple reader does.
//
// Samples are 32-bit float at libsndfile's own scaling (integer formats divided by 2^(bits-1)),
// always delivered interleaved. One thread at a time.
class PlatformAudioFileReader {
public:
    PlatformAudioFileReader();
    ~PlatformAudioFileReader();
    PlatformAudioFileReader(const PlatformAudioFileReader&) = delete;
    PlatformAudioFileReader& operator=(const PlatformAudioFileReader&) = delete;

    // Opens the file (closing any file opened before). False when it cannot be read as audio, is
    // not a regular file or has more than 2^32 - 1 frames; getErrorDescription() then says why.
    bool open(const std::string& path);

    // The open file's format; 0 / false when nothing is open.
    unsigned getSampleRate() const;
    unsigned getNumberOfChannels() const;
    bool isInterleaved() const;
    uint64_t getLengthInFrames() const;

    // Appends every frame of the file, interleaved, after what destination already holds. The
    // length the file declares only sizes the first reservation, up to a bound set by the file's
    // size; the output holds what the data really decodes to. False on a read error, with
    // destination back at its size before the call.
    bool readAll(std::vector<float>& destination);

    // Why the last open or read failed.
    const std::string& getErrorDescription() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
