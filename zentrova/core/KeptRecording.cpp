/*
 * Moves raw samples to a lasting file name that encodes their format, and reads that format back
 * from the name. keep builds candidate names with fileName and tries a hard link, a rename and a
 * copy in turn, while formatOf takes such a name apart from its right end for isFileName and
 * atPath. Before a recording is kept, writeNote stores its format and stem in a small file beside
 * it, and readNote accepts that file only when its line is complete. There is no shared state in
 * memory; exclusive creation on the file system keeps two callers from taking the same name.
 */
#include <zentrova/core/KeptRecording.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace zentrova::filesystem {

namespace {

constexpr std::string_view kPrefix = "unsaved-recording-";
constexpr std::string_view kSuffix = ".f32";
constexpr std::string_view kNoteSuffix = ".format";
// A note is a line of three short words.
constexpr size_t kMaxNoteBytes = 512;

// The number that ends `text` just before `unit`, which `text` must end with; cut off with its
// unit and the '-' before it. 0 when there is none.
uint32_t takeTrailingNumber(std::string_view& text, std::string_view unit) {
    // Called with "hz", "ch" and then "", this takes "take-3-2ch-48000hz" apart into 48000, 2 and
    // 3 and leaves "take".
    if (text.size() <= unit.size() || text.substr(text.size() - unit.size()) != unit)
        return 0;
    text.remove_suffix(unit.size());
    uint64_t value = 0;
    size_t digits = 0;
    // Nine digits at most, so the value fits 32 bits. With a tenth digit the character before the
    // run is not '-', and the number is refused below.
    while (digits < text.size() && digits < 9 &&
           std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits])) != 0)
        ++digits;
    // The size test comes before the index, which would wrap below zero if the digits filled the
    // whole text.
    if (digits == 0 || digits == text.size() || text[text.size() - 1 - digits] != '-')
        return 0;
    for (const char c : text.substr(text.size() - digits))
        value = value * 10 + uint64_t(c - '0');
    text.remove_suffix(digits + 1);
    return static_cast<uint32_t>(value);
}

// Writes all of `bytes` to the descriptor; 0, or the system's error.
int writeAll(int descriptor, const char* data, size_t bytes) {
    while (bytes != 0) {
        const ssize_t n = ::write(descriptor, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error becomes EIO, since retrying it could loop
        // forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return 0;
}

// Copies the file `from` to `to`, made new (never over an existing file) and synced; 0, or the
// system's error (the part made is removed again).
int copyFile(const std::string& from, const std::string& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return errno;
    // O_EXCL makes a taken name fail with EEXIST, which keep answers by trying the next number.
    // Mode 0600 leaves the copy to its owner.
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (target < 0) {
        // Saved first, because close may change errno.
        const int failure = errno;
        ::close(source);
        return failure;
    }
    int failure = 0;
    std::array<char, 65536> piece;
    for (;;) {
        const ssize_t n = ::read(source, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : 0;
            break;
        }
        if ((failure = writeAll(target, piece.data(), size_t(n))) != 0)
            break;
    }
    // The original goes only once the copy is whole and on the disk.
    if (failure == 0 && ::fsync(target) != 0)
        failure = errno;
    // The target is closed even after a failure, but a close error is recorded only if nothing
    // failed earlier, so the first cause is the one returned.
    if (::close(target) != 0 && failure == 0)
        failure = errno;
    ::close(source);
    if (failure != 0)
        ::unlink(to.c_str());
    return failure;
}

} // namespace

// At least one channel is stored, whatever the caller passes.
KeptRecording::KeptRecording(std::string path, uint32_t channels, uint32_t sampleRate, uint64_t frames)
    : path_(std::move(path)), channels_(std::max<uint32_t>(channels, 1)), sampleRate_(sampleRate), frames_(frames) {}

std::string KeptRecording::fileName(const std::string& stem, unsigned n, uint32_t channels, uint32_t sampleRate) {
    // Percent-escaped, '%' itself included, so that two recorders' names never give one stem
    // ("take 1" and "take_1" stay apart) and a name of letters and digits reads as it is.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name(kPrefix);
    for (const char c : stem) {
        // Unsigned, because isalnum is undefined for negative values and the shift must give a
        // table index from 0 to 15. A space, 0x20, becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_')
            name += c;
        else
            name += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
    // Stem "take 1", number 3, 2 channels and 48000 Hz give
    // "unsaved-recording-take%201-3-2ch-48000hz.f32". formatOf reads these fields back, so a
    // change to their order or separators must be made in both.
    return name + "-" + std::to_string(n) + "-" + std::to_string(channels) + "ch-" + std::to_string(sampleRate) +
           "hz" + std::string(kSuffix);
}

bool KeptRecording::isFileName(const std::string& name) {
    uint32_t channels = 0, rate = 0;
    return formatOf(name, channels, rate);
}

bool KeptRecording::formatOf(std::string_view name, uint32_t& channels, uint32_t& rate) {
    // The length test comes before the suffix is cut out, so the subtraction cannot wrap on a
    // short name.
    if (name.substr(0, kPrefix.size()) != kPrefix || name.size() <= kPrefix.size() + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    name.remove_suffix(kSuffix.size());
    // The fields must be taken from right to left, since each call looks only at the end of what
    // the last one left. A stem may hold '-' and digits itself, so reading from the left would be
    // ambiguous.
    rate = takeTrailingNumber(name, "hz");
    channels = takeTrailingNumber(name, "ch");
    // The recorder's stem and the number of its kept recording come before.
    const uint32_t number = takeTrailingNumber(name, "");
    // A missing field and a field of 0 both come back as 0 and are refused. The length test
    // demands a stem: "unsaved-recording-3-2ch-8000hz.f32" shrinks to less than the prefix and
    // fails.
    return rate != 0 && channels != 0 && number != 0 && name.size() > kPrefix.size();
}

std::optional<KeptRecording> KeptRecording::atPath(const std::string& path) {
    uint32_t channels = 0, rate = 0;
    struct stat status {};
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. lstat does not follow a
    // link, so a link with a fitting name is refused.
    if (!formatOf(std::string_view(path).substr(path.find_last_of('/') + 1), channels, rate) ||
        ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // formatOf has ruled out 0 channels, so the division is defined. With 2 channels a frame is 8
    // bytes, so 768000 bytes are 96000 frames; a partial frame at the end is not counted.
    return KeptRecording(path, channels, rate, uint64_t(status.st_size) / (uint64_t(sizeof(float)) * channels));
}

std::string KeptRecording::shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string KeptRecording::describeLength() const {
    char text[32];
    // A rate of 0 is divided as 1, so the text stays a finite number.
    std::snprintf(text, sizeof text, "%.2f s", double(frames_) / std::max<uint32_t>(sampleRate_, 1));
    return text;
}

std::string KeptRecording::describe() const {
    std::string wav = path_;
    // The suffix is replaced when present; with any other path ".wav" is simply added.
    if (wav.size() >= kSuffix.size() && std::string_view(wav).substr(wav.size() - kSuffix.size()) == kSuffix)
        wav.resize(wav.size() - kSuffix.size());
    wav += ".wav";
    const std::string channels = std::to_string(channels_);
    const std::string rate = std::to_string(sampleRate_);
    return path_ + " (" + describeLength() + " of 32-bit float samples, " + channels +
           (channels_ == 1 ? " channel" : " channels") + " at " + rate + " Hz; a WAV of it: sox -t f32 -c " +
           channels + " -r " + rate + " " + shellQuoted(path_) + " " + shellQuoted(wav) + ")";
}

} // namespace zentrova::filesystem

namespace zentrova::filesystem {

std::string KeptRecording::keep(const std::string& path, const std::string& stem, uint32_t channels,
                                uint32_t sampleRate, std::string& error) {
    // The slash stays on the folder, and a bare name gives "". Staying in one folder keeps the
    // link and the rename within one directory.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    // The first free number is taken: none of the three ways below replaces what holds a name.
    for (unsigned n = 1; n < 10000; ++n) {
        const std::string kept = folder + fileName(stem, n, channels, sampleRate);
        // A second name, then the first one goes; where the file system has no hard links, the
        // file itself takes the name; where it cannot be renamed either, a copy does.
        int failure = ::link(path.c_str(), kept.c_str()) == 0 ? 0 : errno;
        // The name is taken, perhaps by another process just now. link tests and creates in one
        // step, so no separate check is needed.
        if (failure == EEXIST)
            continue;
        if (failure == 0) {
            ::unlink(path.c_str());
        } else {
            // Assigned, not appended, so reasons from an earlier number do not pile up.
            error = std::string("no second name (") + std::strerror(failure) + ")";
            // RENAME_NOREPLACE gives EEXIST where a plain rename would overwrite another
            // recording. After success the old name is already gone, so nothing is unlinked.
            failure = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            if (failure == EEXIST)
                continue;
            if (failure != 0) {
                error += std::string(", no new name (") + std::strerror(failure) + ")";
                failure = copyFile(path, kept);
                if (failure == EEXIST)
                    continue;
                if (failure != 0) {
                    error += std::string(", no copy (") + std::strerror(failure) + ")";
                    return {};
                }
                ::unlink(path.c_str());
            }
        }
        // A later way may have worked after an earlier one left its reason here.
        error.clear();
        return kept;
    }
    error = "no free name beside it";
    return {};
}

std::string KeptRecording::notePath(const std::string& path) {
    return path + std::string(kNoteSuffix);
}

bool KeptRecording::isNoteName(const std::string& name, std::string& recording) {
    // A name that is just ".format" is refused, so the recording's name is never empty.
    if (name.size() <= kNoteSuffix.size() || std::string_view(name).substr(name.size() - kNoteSuffix.size()) != kNoteSuffix)
        return false;
    recording = name.substr(0, name.size() - kNoteSuffix.size());
    return true;
}

int KeptRecording::writeNote(const std::string& path, const Note& note) {
    std::string stem;
    // Spaces and line breaks become '_' ("take 1" is stored as "take_1"), so the stem stays one
    // word on the note's single line.
    for (const char c : note.stem)
        stem += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ? c : '_';
    // The stem is cut to 256 bytes. With two numbers of up to 10 digits, two spaces and the line
    // break, a note has at most 279 bytes and fits readNote's buffer of 512.
    const std::string text = std::to_string(note.channels) + " " + std::to_string(note.sampleRate) + " " +
                             stem.substr(0, kMaxNoteBytes / 2) + "\n";
    // O_NOFOLLOW makes a link at the note's path an error, so the file it points to is not
    // emptied.
    const int descriptor =
        ::open(notePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0)
        return errno;
    int failure = writeAll(descriptor, text.data(), text.size());
    if (::close(descriptor) != 0 && failure == 0)
        failure = errno;
    return failure;
}

std::optional<KeptRecording::Note> KeptRecording::readNote(const std::string& path) {
    // O_NONBLOCK keeps a FIFO at this path from stalling the open.
    const int descriptor = ::open(notePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    std::array<char, kMaxNoteBytes> text{};
    size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(descriptor, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop just as the end of the file does; the check for the line
        // break below decides whether enough arrived.
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(descriptor);
    const std::string_view line(text.data(), length);
    Note note;
    unsigned channels = 0, rate = 0;
    int stemStart = 0;
    // The line break is written last, so a note cut off midway fails here. sscanf does not count
    // %n, hence 2, and stemStart stays 0 if parsing stops before it. A rate of 0 passes, since it
    // means not known yet; 0 channels does not.
    if (line.empty() || line.back() != '\n' ||
        std::sscanf(std::string(line).c_str(), "%u %u %n", &channels, &rate, &stemStart) != 2 || channels == 0 ||
        stemStart == 0)
        return std::nullopt;
    note.channels = channels;
    note.sampleRate = rate;
    // For "2 48000 take_1" and its line break, 15 bytes, stemStart is 8 and the length 15 - 1 - 8
    // = 6, which leaves out the line break.
    note.stem = std::string(line.substr(size_t(stemStart), line.size() - 1 - size_t(stemStart)));
    // Without a stem, the space before %n also swallows the line break and stemStart equals the
    // line's size. The length then wraps, but substr clips it to an empty text, refused here.
    if (note.stem.empty())
        return std::nullopt;
    return note;
}

} // namespace zentrova::filesystem
