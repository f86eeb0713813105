#pragma once

#include <string>
#include <vector>

namespace zentrova {

// Decodes a whole file through the platform's audio-file reader (the codec "apple"). On Linux that
// reader is PlatformAudioFileReader, which reads what libsndfile reads (WAV, AIFF, FLAC, Ogg, Opus,
// MP3) but not AAC, M4A or ALAC.
//
// Stateless; any thread but the audio thread. Failures are logged at error level with the
// reader's description and answered by false, the samples vector as it was.
class AppleDecoder {
public:
    // Appends the file's interleaved float samples after what samples already holds and sets the
    // rate and channel count.
    static bool decode(const std::string& path, std::vector<float>& samples, unsigned& sampleRate,
                       unsigned& numberOfChannels);
};

} // namespace zentrova
