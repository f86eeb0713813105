/*
 * Has TemporaryLeftovers clear a folder of what ended runs left, then logs one warning for each
 * directory that was kept. Each warning gathers the recordings below its directory from two lists:
 * those kept, described by KeptRecording, and those left in place, described here from their note
 * and size.
 */
#include <zentrova/core/EndedRunsCleanup.h>

#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/TemporaryLeftovers.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace zentrova::filesystem {

namespace {

// "<path> (2.00 s of 32-bit float samples, ...)" as KeptRecording describes one, for a temporary
// recording whose note says its format; its size and path otherwise.
std::string describeLeft(const TemporaryLeftovers::LeftRecording& left) {
    // lstat measures the entry itself, not a link's target; a failure counts as 0 bytes.
    struct stat status {};
    const uint64_t bytes = ::lstat(left.path.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
    const std::optional<KeptRecording::Note> note = KeptRecording::readNote(left.path);
    // The frame count comes from the file size: 705600 bytes in 2 channels are 705600 / (4 * 2) =
    // 88200 frames, 2.00 s at 44100 Hz.
    const std::string what = note.has_value() && note->sampleRate != 0
                                 ? KeptRecording(left.path, note->channels, note->sampleRate,
                                                 bytes / (uint64_t(sizeof(float)) * note->channels))
                                       .describe()
                                 : left.path + " (" + std::to_string(bytes) + " bytes of 32-bit float samples)";
    return what + ", which stays there: it could not be kept under a name of its own (" + left.why + ")";
}

// Compares text only, with the slash included, so "/tmp/run1" holds "/tmp/run1/a" but not
// "/tmp/run10/a".
bool isIn(const std::string& path, const std::string& directory) {
    return path.compare(0, directory.size() + 1, directory + "/") == 0;
}

} // namespace

void EndedRunsCleanup::removeLeftoversIn(const std::string& directory) {
    const TemporaryLeftovers::Outcome outcome = TemporaryLeftovers::removeThoseOfEndedRuns(directory);
    for (const std::string& kept : outcome.keptDirectories) {
        std::string recordings;
        const auto add = [&recordings](const std::string& description) {
            recordings += (recordings.empty() ? ", among them the unsaved recording " : "; the unsaved recording ") +
                          description;
        };
        for (const std::string& path : outcome.keptRecordings) {
            // A path that yields no recording is skipped; the directory is still named in the
            // warning.
            const std::optional<KeptRecording> recording = KeptRecording::atPath(path);
            if (recording.has_value() && isIn(path, kept))
                add(recording->describe());
        }
        for (const TemporaryLeftovers::LeftRecording& left : outcome.leftRecordings) {
            if (isIn(left.path, kept))
                add(describeLeft(left));
        }
        Logger::warning("[ZentrovaSDK] Kept the temporary directory " + kept + " of a run that ended: it holds files" +
                        recordings + ".");
    }
}

} // namespace zentrova::filesystem
