#include <zentrova/core/AudioFileSignature.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace zentrova {

namespace {

// The first bytes searched for a "fmt " chunk wherever it stands.
constexpr size_t kScanBytes = 4096;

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

// Reads up to `size` bytes at an offset into `into`; answers how many it read.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* into, size_t size)>;

// The two format tags of MPEG audio (layers 1 and 2, and layer 3) and that of a format extensible
// header, whose sub-format begins with the tag it stands for.
constexpr unsigned kMpegTag = 0x0050, kMpegLayer3Tag = 0x0055, kExtensibleTag = 0xFFFE;

unsigned tagAt(const uint8_t* bytes, bool bigEndian) {
    return bigEndian ? (unsigned(bytes[0]) << 8 | bytes[1]) : (unsigned(bytes[1]) << 8 | bytes[0]);
}

// Whether the "fmt " chunk whose body starts at `body` names MPEG audio.
bool namesMpeg(const ReadAt& read, uint64_t body, bool bigEndian) {
    uint8_t format[26];
    const size_t got = read(body, format, sizeof format);
    if (got < 2)
        return false;
    unsigned tag = tagAt(format, bigEndian);
    if (tag == kExtensibleTag && got >= sizeof format)
        tag = tagAt(format + 24, bigEndian);
    return tag == kMpegTag || tag == kMpegLayer3Tag;
}

// Stacked ID3v2 tags looked past at most; a file of more is not taken apart further.
constexpr int kMostId3Tags = 64;

// Where the bytes after the ID3v2 tags at the start begin, as libsndfile finds them: each tag a
// 10-byte header and the body size it gives in 7-bit bytes.
uint64_t pastId3Tags(const ReadAt& read) {
    uint64_t at = 0;
    uint8_t header[10];
    for (int tags = 0; tags < kMostId3Tags && read(at, header, sizeof header) == sizeof header &&
                       std::memcmp(header, "ID3", 3) == 0;
         ++tags)
        at += sizeof header + (uint64_t(header[6] & 0x7F) << 21 | uint64_t(header[7] & 0x7F) << 14 |
                               uint64_t(header[8] & 0x7F) << 7 | uint64_t(header[9] & 0x7F));
    return at;
}

ReadAt descriptorReader(int descriptor) {
    return [descriptor](uint64_t offset, uint8_t* into, size_t wanted) -> size_t {
        const ssize_t got = ::pread(descriptor, into, wanted, static_cast<off_t>(offset));
        return got > 0 ? size_t(got) : 0;
    };
}

// `dataReached`, when given, asks for the walk to end at the "data" chunk, as libsndfile's does on a
// stream, and is set when it got there.
std::string foreignWavCodecOf(const ReadAt& whole, bool* dataReached = nullptr) {
    const uint64_t start = pastId3Tags(whole);
    const ReadAt read = [&whole, start](uint64_t offset, uint8_t* into, size_t wanted) {
        return whole(start + offset, into, wanted);
    };
    uint8_t head[kScanBytes];
    const size_t got = read(0, head, sizeof head);
    if (AudioFileSignature::formatOf(head, got) != "WAV")
        return {};
    const bool bigEndian = std::memcmp(head, "RIFX", 4) == 0;
    const std::string refusal = "The file holds MPEG audio in a WAV wrapper, not WAV audio";
    // Every "fmt " in the first bytes, wherever it stands: libsndfile finds a chunk again after a
    // damaged size, where a walk by the sizes would step over it.
    for (size_t at = 12; at + 10 <= got; ++at)
        if (std::memcmp(head + at, "fmt ", 4) == 0 && namesMpeg(read, at + 8, bigEndian))
            return refusal;
    // Then the chunks by their sizes through the whole file, as libsndfile walks them.
    uint8_t chunk[8];
    for (uint64_t at = 12; read(at, chunk, sizeof chunk) == sizeof chunk;) {
        const uint64_t bodySize = bigEndian ? uint64_t(tagAt(chunk + 4, true)) << 16 | tagAt(chunk + 6, true)
                                            : uint64_t(tagAt(chunk + 6, false)) << 16 | tagAt(chunk + 4, false);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && namesMpeg(read, at + 8, bigEndian))
            return refusal;
        if (dataReached != nullptr && std::memcmp(chunk, "data", 4) == 0) {
            *dataReached = true;
            break;
        }
        at += 8 + bodySize + (bodySize & 1);
    }
    return {};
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
    std::string why = got >= 0 ? mismatch(head, size_t(got), wanted) : std::string();
    if (why.empty() && got >= 0 && wanted == "WAV")
        why = foreignWavCodecOfDescriptor(fd);
    ::close(fd);
    return why;
}

std::string AudioFileSignature::foreignWavCodec(const uint8_t* bytes, size_t size) {
    return foreignWavCodecOf([bytes, size](uint64_t offset, uint8_t* into, size_t wanted) -> size_t {
        if (offset >= size)
            return 0;
        const size_t n = std::min<uint64_t>(wanted, size - offset);
        std::memcpy(into, bytes + offset, n);
        return n;
    });
}

std::string AudioFileSignature::foreignWavCodecOfDescriptor(int descriptor) {
    return foreignWavCodecOf(descriptorReader(descriptor));
}

bool AudioFileSignature::isBareMpegOfDescriptor(int descriptor) {
    const ReadAt read = descriptorReader(descriptor);
    uint8_t head[4];
    return isMpegAudioHeader(head, read(pastId3Tags(read), head, sizeof head));
}

namespace {

std::string mpegOf(const ReadAt& read, bool* dataReached) {
    uint8_t head[AudioFileSignature::kHeadBytes];
    const size_t got = read(0, head, sizeof head);
    const bool sync = got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
    if (sync || (got > 0 && AudioFileSignature::formatOf(head, got) == "MP3"))
        return "The file holds MP3 audio, which only the codec \"mp3\" reads";
    return got > 0 ? foreignWavCodecOf(read, dataReached) : std::string();
}

} // namespace

std::string AudioFileSignature::mpegOfDescriptor(int descriptor) {
    return mpegOf(descriptorReader(descriptor), nullptr);
}

std::string AudioFileSignature::mpegOfStream(const std::function<size_t(uint8_t*, size_t)>& read,
                                             std::vector<uint8_t>& head) {
    head.clear();
    bool ended = false;
    // What is asked for is read from the stream as far as it goes, no further than the bound.
    const ReadAt fromStream = [&](uint64_t offset, uint8_t* into, size_t wanted) -> size_t {
        const size_t end = size_t(std::min<uint64_t>(offset + wanted, kStreamHeadBytes));
        while (!ended && head.size() < end) {
            const size_t at = head.size();
            head.resize(end);
            const size_t got = read(head.data() + at, end - at);
            head.resize(at + got);
            ended = got == 0;
        }
        if (offset >= head.size())
            return 0;
        const size_t n = size_t(std::min<uint64_t>(wanted, head.size() - offset));
        std::memcpy(into, head.data() + offset, n);
        return n;
    };
    bool dataReached = false;
    if (std::string refusal = mpegOf(fromStream, &dataReached); !refusal.empty())
        return refusal;
    if (!dataReached && !ended && head.size() >= kStreamHeadBytes)
        return "The file's header runs past the first " + std::to_string(kStreamHeadBytes) +
               " bytes, as far as a stream is looked at before it is read";
    return {};
}

} // namespace zentrova
