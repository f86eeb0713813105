#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::filesystem {

// A recording no stop could save, kept under a name of its own so that it outlives its recorder,
// its run and every clean-up: raw 32-bit float samples in the host's byte order, interleaved, no
// header. The name carries what a header would, so the file can be told and turned into a WAV
// file by whoever finds it, long after the run that made it:
// "unsaved-recording-<stem>-<n>-<channels>ch-<rate>hz.f32". No cleaner removes such a file.
//
// A temporary recording carries a note beside it ("<its name>.format") with what its kept name
// needs: so a recording whose run ended before it was saved or kept (killed, crashed, or no name
// could be made) is kept under its name by whoever finds it (TemporaryLeftovers).
//
// A value; any thread.
class KeptRecording {
public:
    KeptRecording(std::string path, uint32_t channels, uint32_t sampleRate, uint64_t frames);

    // The name for the n-th kept recording of a recorder whose name gives `stem`: letters, digits,
    // '-' and '_' as they are, any other byte as '%' and two hex digits ("take 1" is "take%201"),
    // so that distinct recorders get distinct names.
    static std::string fileName(const std::string& stem, unsigned n, uint32_t channels, uint32_t sampleRate);
    // Whether the file name is a kept recording's.
    static bool isFileName(const std::string& name);
    // The kept recording at the path, its format read from its name and its length from its size;
    // nothing when the name is not a kept recording's or the file cannot be looked at.
    static std::optional<KeptRecording> atPath(const std::string& path);
    // The text in single quotes for a POSIX shell: "'a b'", "'it'\''s'".
    static std::string shellQuoted(const std::string& text);

    // Gives the file at `path` (raw samples of that format) the first free kept name beside it,
    // never over an existing file: a second hard link, the file itself renamed where the file
    // system has no hard links, or a whole copy, synced, where it cannot be renamed either; the
    // old name goes only once the samples are under the new one. The kept path, or empty with
    // `error` naming why each way failed (the file then stays as it was).
    static std::string keep(const std::string& path, const std::string& stem, uint32_t channels,
                            uint32_t sampleRate, std::string& error);

    // What a temporary recording's note says: its format (a rate of 0: not known yet) and the stem
    // of its kept name.
    struct Note {
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
        std::string stem;
    };
    // The note's path beside the temporary recording at `path`.
    static std::string notePath(const std::string& path);
    // Whether the file name is a note's; `recording` then receives the name of its recording.
    static bool isNoteName(const std::string& name, std::string& recording);
    // Writes the note (replacing an earlier one); 0, or the system's error.
    static int writeNote(const std::string& path, const Note& note);
    // The note of the temporary recording at `path`; nothing when it has none that reads whole.
    static std::optional<Note> readNote(const std::string& path);

    const std::string& getPath() const { return path_; }
    // "2.00 s"
    std::string describeLength() const;
    // "<path> (2.00 s of 32-bit float samples, 1 channel at 8000 Hz; a WAV of it: sox -t f32 -c 1
    // -r 8000 '<path>' '<path without .f32>.wav')": where it is and the command that makes a WAV
    // file of it beside it, one of its own for each recording.
    std::string describe() const;

private:
    // The channels and rate a kept recording's name carries; false for any other name.
    static bool formatOf(std::string_view name, uint32_t& channels, uint32_t& rate);

    std::string path_;
    uint32_t channels_;
    uint32_t sampleRate_;
    uint64_t frames_;
};

} // namespace zentrova::filesystem
