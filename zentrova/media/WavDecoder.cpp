#include <zentrova/media/WavDecoder.h>

#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/media/SoundFileMemoryIO.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

// Frames per read of a streaming reader; larger requests are served a step at a time. Its 16-bit
// scratch stays well under the size from which the allocator maps a block of its own: a mapping's
// pages, fresh on every reader and given back when it goes, cost a short render more to touch and
// return than the extra reads of a longer request do.
constexpr sf_count_t kBlockFrames = 2048;
// Frames per read of a whole-file decode: small enough for its scratch to stay in cache.
constexpr sf_count_t kAppendFrames = 2048;
// Output set aside from the declared frame count is capped by the input size: no WAV encoding
// libsndfile reads packs more than a few samples into a byte.
constexpr uint64_t kReserveSamplesPerInputByte = 8;

// An open libsndfile handle, with the descriptor it reads when it was opened from a path.
struct SoundFile {
    SNDFILE* file = nullptr;
    int descriptor = -1;
    SF_INFO info{};
    uint64_t inputBytes = 0;

    SoundFile() = default;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile() {
        if (file != nullptr)
            sf_close(file);
        if (descriptor >= 0)
            ::close(descriptor);
    }

    bool isWav() const {
        const int major = info.format & SF_FORMAT_TYPEMASK;
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    }
    bool isPcm16() const { return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }
};

// Opens a regular file for reading without blocking on a FIFO; false when it cannot be opened.
bool openDescriptor(const std::string& path, SoundFile& sound) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sound.descriptor = fd;
    sound.inputBytes = static_cast<uint64_t>(status.st_size);
    return true;
}

// Why the open file is no WAV file, told by its first bytes (another format's, or none), before
// libsndfile, which reads MP3 and Ogg as well, is given it; empty when it may be one.
std::string contentMismatch(const SoundFile& sound) {
    uint8_t head[AudioFileSignature::kHeadBytes];
    const ssize_t got = ::pread(sound.descriptor, head, sizeof head, 0);
    const std::string mismatch = got >= 0 ? AudioFileSignature::mismatch(head, size_t(got), "WAV") : std::string();
    return mismatch.empty() ? AudioFileSignature::foreignWavCodecOfDescriptor(sound.descriptor) : mismatch;
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The frames a WAV file's header says its data holds, read from its chunks ("data", with the
// 64-bit size of "ds64" in an RF64 file, and the frame size of "fmt "); 0 when it says nothing
// usable (a size left open by a writer that could not seek back, as one writing to a pipe).
// libsndfile answers the frames the file holds, not the ones the header promised.
uint64_t declaredFrames(int descriptor) {
    uint8_t header[4096];
    const ssize_t got = ::pread(descriptor, header, sizeof header, 0);
    if (got < 12 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return 0;
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
    uint64_t dataBytes = 0;
    uint64_t frameBytes = 0;
    uint64_t ds64Data = 0;
    for (size_t at = 12; at + 8 <= static_cast<size_t>(got);) {
        const uint8_t* chunk = header + at;
        const uint64_t size = littleEndian(chunk + 4, 4);
        if (std::memcmp(chunk, "ds64", 4) == 0 && at + 8 + 16 <= static_cast<size_t>(got))
            ds64Data = littleEndian(chunk + 16, 8);
        else if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 14 <= static_cast<size_t>(got))
            frameBytes = littleEndian(chunk + 8 + 12, 2); // its block align
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataBytes = rf64 && size == 0xFFFFFFFFu ? ds64Data : size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (frameBytes == 0 || dataBytes == 0 || (!rf64 && dataBytes == 0xFFFFFFFFu))
        return 0;
    return dataBytes / frameBytes;
}

// How much of a file cut short (a copy or a download that broke off) can be read; empty when it
// holds what its header says.
std::string cutShortOf(const SoundFile& sound) {
    const uint64_t declared = declaredFrames(sound.descriptor);
    const auto held = static_cast<uint64_t>(std::max<sf_count_t>(sound.info.frames, 0));
    if (declared <= held || sound.info.samplerate <= 0)
        return std::string();
    const double rate = sound.info.samplerate;
    char seconds[96];
    std::snprintf(seconds, sizeof seconds, "%.2f s of %.2f s", double(held) / rate, double(declared) / rate);
    return seconds + (" (" + std::to_string(held) + " of " + std::to_string(declared) + " frames)");
}

// Such a file is read as far as it goes, as a player and sox read it, but not in silence: the
// header said more.
void warnWhenCutShort(const std::string& path, const SoundFile& sound) {
    if (const std::string described = cutShortOf(sound); !described.empty())
        Logger::warning(WavDecoder::cutShortWarning(path, described));
}

// Whether the bytes begin as a WAV file does (RIFF, RIFX, RF64 or BW64, then WAVE). Anything else
// is refused before libsndfile reads it: it would read other formats too, and some of them it
// cannot let go of cleanly when they are damaged (a broken Ogg Vorbis header leaks its stream
// description).
bool beginsAsWav(const uint8_t* bytes, size_t size) {
    return AudioFileSignature::formatOf(bytes, size) == "WAV";
}

// libsndfile is told not to close the descriptor: it stays ours in every outcome.
bool openSoundFile(SoundFile& sound) {
    uint8_t head[12];
    if (::pread(sound.descriptor, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !beginsAsWav(head, sizeof head) || !AudioFileSignature::foreignWavCodecOfDescriptor(sound.descriptor).empty())
        return false;
    sound.file = sf_open_fd(sound.descriptor, SFM_READ, &sound.info, SF_FALSE);
    return sound.file != nullptr && sound.isWav();
}

// Reads count frames at the file's current position into interleaved floats; answers the frames
// read. scratch holds at least count x channels shorts for 16-bit files.
sf_count_t readFrames(SoundFile& sound, float* destination, sf_count_t count, short* scratch) {
    if (!sound.isPcm16())
        return sf_readf_float(sound.file, destination, count);
    const sf_count_t got = sf_readf_short(sound.file, scratch, count);
    if (got > 0)
        conversion::shortIntToFloat(scratch, destination, static_cast<unsigned>(got * sound.info.channels));
    return got;
}

// The reading loop shared by both whole-file decoders.
bool readWhole(SoundFile& sound, std::vector<float>& samples, unsigned& sampleRate, unsigned& numberOfChannels) {
    const SF_INFO& info = sound.info;
    sampleRate = static_cast<unsigned>(std::max(info.samplerate, 0));
    numberOfChannels = static_cast<unsigned>(std::max(info.channels, 0));
    if (info.channels <= 0) {
        Logger::error("Wav data reports no channels");
        return false;
    }
    if (info.frames < 0 || static_cast<uint64_t>(info.frames) > std::numeric_limits<uint32_t>::max()) {
        Logger::error("Wav data has more frames than can be addressed");
        return false;
    }
    if (info.frames == 0)
        return true;

    const size_t before = samples.size();
    const size_t channels = static_cast<size_t>(info.channels);
    const uint64_t declared = static_cast<uint64_t>(info.frames) * channels;
    // The header says how much the file becomes: refused before a sample is decoded.
    if (!ResourceLimits::admitsDecodedSamples(declared))
        return false;
    const uint64_t bound = sound.inputBytes * kReserveSamplesPerInputByte + kBlockFrames * channels;
    samples.reserve(before + static_cast<size_t>(std::min(declared, bound)));
    // Blocks are read into a small scratch that stays in cache and appended from there: growing
    // the output by resizing would first fill it with zeros, only to overwrite them.
    const sf_count_t blockFrames = std::min<sf_count_t>(info.frames, kAppendFrames);
    std::vector<float> block(channels * static_cast<size_t>(blockFrames));
    std::vector<short> scratch;
    if (sound.isPcm16())
        scratch.resize(block.size());

    for (sf_count_t frame = 0; frame < info.frames; frame += blockFrames) {
        const sf_count_t n = std::min(blockFrames, info.frames - frame);
        if (readFrames(sound, block.data(), n, scratch.data()) != n) {
            Logger::error("Could not read Wav frames at frame " + std::to_string(frame));
            samples.resize(before);
            return false;
        }
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
    }
    return true;
}

} // namespace

bool WavDecoder::decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                        unsigned& numberOfChannels) {
    const size_t before = samples.size();
    try {
        if (!beginsAsWav(bytes.data(), bytes.size())) {
            Logger::error("Could not create Wav reader for audio data");
            return false;
        }
        if (const std::string foreign = AudioFileSignature::foreignWavCodec(bytes.data(), bytes.size());
            !foreign.empty()) {
            Logger::error("Could not create Wav reader for audio data: " + foreign);
            return false;
        }
        SoundFileMemoryIO image(bytes.data(), bytes.size());
        SoundFile sound;
        sound.inputBytes = bytes.size();
        sound.file = image.open(SFM_READ, &sound.info);
        if (sound.file == nullptr || !sound.isWav()) {
            Logger::error("Could not create Wav reader for audio data");
            return false;
        }
        return readWhole(sound, samples, sampleRate, numberOfChannels);
    } catch (const std::exception& e) {
        samples.resize(std::min(samples.size(), before));
        Logger::error(std::string("Could not decode Wav data: ") + e.what());
        return false;
    }
}

std::string WavDecoder::describeCutShort(const std::string& path) {
    SoundFile sound;
    if (!openDescriptor(path, sound) || !openSoundFile(sound))
        return std::string();
    return cutShortOf(sound);
}

std::string WavDecoder::cutShortWarning(const std::string& path, const std::string& described) {
    return "[WavDecoder] The WAV file " + path + " is shorter than its header says: " + described + " can be read.";
}

bool WavDecoder::decode(const std::string& path, std::vector<float>& samples, unsigned& sampleRate,
                        unsigned& numberOfChannels) {
    const size_t before = samples.size();
    try {
        SoundFile sound;
        if (!openDescriptor(path, sound)) {
            Logger::error("Could not open Wav file: " + path);
            return false;
        }
        if (const std::string mismatch = contentMismatch(sound); !mismatch.empty()) {
            Logger::error("Could not create Wav reader for file: " + path + ": " + mismatch);
            return false;
        }
        if (!openSoundFile(sound)) {
            Logger::error("Could not create Wav reader for file: " + path);
            return false;
        }
        warnWhenCutShort(path, sound);
        return readWhole(sound, samples, sampleRate, numberOfChannels);
    } catch (const std::exception& e) {
        samples.resize(std::min(samples.size(), before));
        Logger::error("Could not decode Wav file: " + path + ": " + e.what());
        return false;
    }
}

class WavDecoder::Implementation {
public:
    SoundFile sound;
    // One block of 16-bit frames, for 16-bit files only; left unwritten until a read fills it, so
    // a short read touches only the pages it uses.
    std::unique_ptr<short[]> scratch;
    // The frame the file stands at after the last read, or -1 when that is not known: a read that
    // goes on from there needs no seek (a system call per read of a file played through).
    sf_count_t nextFrame = -1;
};

WavDecoder::WavDecoder(const std::string& path) : implementation_(std::make_unique<Implementation>()) {
    SoundFile& sound = implementation_->sound;
    if (!openDescriptor(path, sound))
        throw std::runtime_error("Path not readable");
    if (const std::string mismatch = contentMismatch(sound); !mismatch.empty())
        throw std::runtime_error(mismatch);
    if (!openSoundFile(sound)) {
        Logger::error("Could not create Wav reader for audio data");
        throw std::runtime_error("Path not readable");
    }
    if (sound.info.frames < 0 || static_cast<uint64_t>(sound.info.frames) > std::numeric_limits<uint32_t>::max()) {
        Logger::error("Wav data has more frames than can be addressed");
        throw std::runtime_error("Path not readable");
    }
    warnWhenCutShort(path, sound);
    if (sound.isPcm16())
        implementation_->scratch =
            std::make_unique_for_overwrite<short[]>(static_cast<size_t>(sound.info.channels) * kBlockFrames);
}

WavDecoder::~WavDecoder() = default;

unsigned WavDecoder::getNumberOfChannels() const { return static_cast<unsigned>(implementation_->sound.info.channels); }

unsigned WavDecoder::getSampleRate() const { return static_cast<unsigned>(implementation_->sound.info.samplerate); }

unsigned WavDecoder::getNumberOfFrames() const { return static_cast<unsigned>(implementation_->sound.info.frames); }

bool WavDecoder::read(float* interleavedOutput, unsigned startFrame, unsigned numberOfFrames) {
    SoundFile& sound = implementation_->sound;
    const sf_count_t total = sound.info.frames;
    if (startFrame >= total)
        return false;
    const size_t channels = static_cast<size_t>(sound.info.channels);
    const sf_count_t inFile = std::min<sf_count_t>(numberOfFrames, total - startFrame);
    bool ok = implementation_->nextFrame == startFrame || sf_seek(sound.file, startFrame, SEEK_SET) == startFrame;
    sf_count_t done = 0;
    // Requests larger than one block are served block by block rather than overrunning the scratch.
    while (ok && done < inFile) {
        const sf_count_t n = std::min(kBlockFrames, inFile - done);
        const sf_count_t got = readFrames(sound, interleavedOutput + static_cast<size_t>(done) * channels, n,
                                          implementation_->scratch.get());
        if (got > 0)
            done += got;
        ok = got == n;
    }
    implementation_->nextFrame = ok ? startFrame + done : -1;
    std::fill(interleavedOutput + static_cast<size_t>(done) * channels,
              interleavedOutput + static_cast<size_t>(numberOfFrames) * channels, 0.0f);
    return ok;
}

} // namespace zentrova
