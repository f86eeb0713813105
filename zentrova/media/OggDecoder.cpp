#include <zentrova/media/OggDecoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace zentrova {

namespace {

// A forged last granule position may declare any length, and a small file can claim hours of audio.
// The output is therefore reserved from the declared length only up to this fixed amount (1 MiB,
// six seconds at 44.1 kHz) and grows geometrically past it as real frames decode: memory follows
// what the data delivers, never what the header claims. Reserved, not filled, so nothing is
// committed for frames that never come.
constexpr int64_t kMaxReservedSamples = int64_t(1) << 18;

struct VorbisFileCloser {
    OggVorbis_File* file;
    ~VorbisFileCloser() { ov_clear(file); }
};

void logDecodeProblem(long code) {
    Logger::error("There was a problem decoding the Ogg file. Error Code: " + std::to_string(code));
}

} // namespace

size_t OggDecoder::readOgg(void* destination, size_t size, size_t count, void* source) {
    auto* s = static_cast<MemorySource*>(source);
    if (size == 0 || count == 0 || s->position >= s->size)
        return 0;
    const size_t left = s->size - s->position;
    const size_t wanted = count > std::numeric_limits<size_t>::max() / size ? left : size * count;
    const size_t n = std::min(wanted, left);
    std::memcpy(destination, s->data + s->position, n);
    s->position += n;
    return n;
}

int OggDecoder::seekOgg(void* source, int64_t offset, int origin) {
    auto* s = static_cast<MemorySource*>(source);
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(s->position); break;
    case SEEK_END: base = static_cast<int64_t>(s->size); break;
    default: return -1;
    }
    const int64_t end = static_cast<int64_t>(s->size);
    if (offset < 0 && base + offset < 0) {
        s->position = 0;
        return -1;
    }
    if (offset > 0 && base > end - offset) {   // also keeps base + offset from overflowing
        s->position = s->size;
        return -1;
    }
    s->position = static_cast<size_t>(base + offset);
    return 0;
}

int OggDecoder::closeOgg(void*) { return 0; }

long OggDecoder::tellOgg(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->position); }

bool OggDecoder::decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                        unsigned& numberOfChannels) {
    numberOfChannels = 1;
    MemorySource source{bytes.data(), bytes.size(), 0};
    ov_callbacks callbacks{&readOgg, &seekOgg, &closeOgg, &tellOgg};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        // The library has already released what it set up.
        Logger::error("Input is not an Ogg bitstream.");
        return false;
    }
    VorbisFileCloser closer{&file};
    try {
        const ogg_int64_t total = ov_pcm_total(&file, -1);
        const ogg_int64_t offset = ov_pcm_tell(&file);
        if (total < 0 || offset < 0 || total < offset) {
            logDecodeProblem(total < 0 ? static_cast<long>(total) : OV_EBADLINK);
            return false;
        }
        const int64_t declared = total - offset;
        // One channel of the declared frames is all decoding can produce: refused before it starts.
        if (!ResourceLimits::admitsDecodedSamples(static_cast<uint64_t>(declared)))
            return false;
        samples.clear();
        samples.reserve(static_cast<size_t>(std::min(declared, kMaxReservedSamples)));
        if (vorbis_info* info = ov_info(&file, -1); info != nullptr && info->rate > 0)
            sampleRate = static_cast<unsigned>(std::min<long>(info->rate, std::numeric_limits<unsigned>::max()));

        char area[4096];
        int64_t written = 0;
        bool ok = true;
        while (true) {
            int link = 0;
            long n = ov_read(&file, area, sizeof area, 0, 2, 1, &link);
            if (n == 0)
                break;
            if (n < 0) {
                logDecodeProblem(n);
                ok = false;
                break;
            }
            // Chained streams may change their channel count from one link to the next.
            vorbis_info* info = ov_info(&file, link);
            const long channels = info != nullptr && info->channels > 0 ? info->channels : 1;
            const long frameBytes = channels * 2;
            for (long at = 0; at + frameBytes <= n && written < declared; at += frameBytes, ++written) {
                int16_t value;
                std::memcpy(&value, area + at, sizeof value);
                samples.push_back(static_cast<float>(value) / 32767.0f);
            }
        }
        // What the stream declared but never delivered is not invented as silence.
        return ok;
    } catch (const std::exception& e) {
        Logger::error(std::string("There was a problem decoding the Ogg file: ") + e.what());
        return false;
    }
}

} // namespace zentrova
