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
// not read AAC, M4A or ALAC, which the Apple reader does. MP3 (MPEG audio, as libsndfile would take
// it) is decoded by MpegAudioDecoder instead, which keeps damaged frames off the terminal, with
// the encoder's delay and padding cut off as libsndfile cuts them.
//
// Samples are 32-bit float at libsndfile's own scaling (integer formats divided by 2^(bits-1));
// MP3 at the scaling of the library's other MP3 decoders (divided by 32767). Always delivered
// interleaved. One thread at a time.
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
    // The MPEG road: decodes the whole stream once for its length; reads it again into destination.
    bool openMpeg(int descriptor);
    bool readAllMpeg(std::vector<float>& destination);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
