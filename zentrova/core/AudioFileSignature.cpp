#include <zentrova/core/AudioFileSignature.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace zentrova {

namespace {

bool startsWith(const uint8_t* head, size_t size, const char* magic) {
    const size_t length = std::strlen(magic);
    return size >= length && std::memcmp(head, magic, length) == 0;
}

// A frame header's sync bits with a layer, a bit rate and a sample rate that exist.
bool isMpegAudioHeader(const uint8_t* head, size_t size) {
    if (size < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return false;
    const unsigned version = (head[1] >> 3) & 3, layer = (head[1] >> 1) & 3;
    const unsigned bitrate = head[2] >> 4, rate = (head[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

} // namespace

std::string AudioFileSignature::formatOf(const uint8_t* head, size_t size) {
    if (size >= 12 && (startsWith(head, size, "RIFF") || startsWith(head, size, "RIFX") ||
                       startsWith(head, size, "RF64") || startsWith(head, size, "BW64")) &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return "WAV";
    if (startsWith(head, size, "OggS"))
        return "Ogg";
    if (startsWith(head, size, "fLaC"))
        return "FLAC";
    if (size >= 12 && startsWith(head, size, "FORM") &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return "AIFF";
    if (startsWith(head, size, "ID3") || isMpegAudioHeader(head, size))
        return "MP3";
    return {};
}

std::string AudioFileSignature::mismatch(const uint8_t* head, size_t size, const std::string& wanted) {
    if (size == 0)
        return "The file is empty";
    const std::string holds = formatOf(head, size);
    if (holds.empty() || holds == wanted)
        return {};
    return "The file holds " + holds + " audio, not " + (wanted == "Ogg" ? "Ogg Vorbis" : wanted);
}

std::string AudioFileSignature::mismatchOfFile(const std::string& path, const std::string& wanted) {
    // Non-blocking, so that a FIFO named here does not hold the caller; it then tells nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    uint8_t head[kHeadBytes];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got >= 0 ? mismatch(head, size_t(got), wanted) : std::string();
}

} // namespace zentrova
