/*
 * Opens the file, checks its decoded size against the resource limit, then reads it whole, turning
 * exceptions into a logged false.
 */
#include <zentrova/media/AppleDecoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/platform/linux/PlatformAudioFileReader.h>

namespace zentrova {

bool AppleDecoder::decode(const std::string& path, std::vector<float>& samples, unsigned& sampleRate,
                          unsigned& numberOfChannels) {
    try {
        PlatformAudioFileReader reader;
        if (!reader.open(path)) {
            Logger::error("[AppleDecoder] Could not init audio file for reading: " + reader.getErrorDescription());
            return false;
        }
        // Checked before readAll so that an oversized file is refused before its samples are read
        // into the vector.
        if (!ResourceLimits::admitsDecodedSamples(reader.getLengthInFrames() * reader.getNumberOfChannels()))
            return false;
        if (!reader.readAll(samples)) {
            Logger::error("[AppleDecoder] Could not read file: " + reader.getErrorDescription());
            return false;
        }
        // Set only after a successful read, so a failed decode leaves the caller's rate and
        // channel count untouched.
        sampleRate = reader.getSampleRate();
        numberOfChannels = reader.getNumberOfChannels();
        return true;
    } catch (const std::exception& e) {
        Logger::error(std::string("[AppleDecoder] Could not read file: ") + e.what());
        return false;
    }
}

} // namespace zentrova
