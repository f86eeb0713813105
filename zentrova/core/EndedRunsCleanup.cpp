#include <zentrova/core/EndedRunsCleanup.h>

#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/TemporaryLeftovers.h>

#include <optional>

namespace zentrova::filesystem {

void EndedRunsCleanup::removeLeftoversIn(const std::string& directory) {
    const TemporaryLeftovers::Outcome outcome = TemporaryLeftovers::removeThoseOfEndedRuns(directory);
    for (const std::string& kept : outcome.keptDirectories) {
        std::string recordings;
        for (const std::string& path : outcome.keptRecordings) {
            const std::optional<KeptRecording> recording = KeptRecording::atPath(path);
            if (recording.has_value() && path.compare(0, kept.size() + 1, kept + "/") == 0)
                recordings += (recordings.empty() ? ", among them the unsaved recording " : "; the unsaved recording ") +
                              recording->describe();
        }
        Logger::warning("[ZentrovaSDK] Kept the temporary directory " + kept + " of a run that ended: it holds files" +
                        recordings + ".");
    }
}

} // namespace zentrova::filesystem
