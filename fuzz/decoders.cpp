// Any bytes given to the audio decoders as a peer or a user can give them: as a file whose name picks
// the decoder (.wav, .ogg, .mp3), as bytes in memory under the same names, as a network stream
// to the stream player's MPEG parser and converter, and as an MPEG file to the platform's reader
// (the "apple" codec), which reads MP3 whatever the file's name. Each either decodes or refuses; none crashes,
// hangs or reads past what it was given, and an Ogg file decoded a piece at a time gives the frames
// the whole-file decoder gives.
//
// Input: byte 0 chooses the road (its low three bits, below) and, for the stream,
// how the bytes are cut into blocks (the high five bits); the rest is the file or the stream.
#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/core/LogLevel.h>
#include <zentrova/core/Logger.h>
#include <zentrova/media/Codec.h>
#include <zentrova/media/Mp3FileDecoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggFileDecoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>
#include <zentrova/platform/linux/PacketToPcmConverter.h>
#include <zentrova/platform/linux/PlatformAudioFileReader.h>

#include "FuzzCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

enum Road : uint8_t {
    WavFile = 0,
    WavMemory = 1,
    OggFile = 2,
    OggMemory = 3,
    MpegStream = 4,
    Mp3File = 5,
    Mp3Memory = 6,
    PlatformMpegFile = 7,
};

struct Scratch {
    std::string root;
    Scratch() : root(makeScratchDirectory()) {
        // The decoders log what they refuse: a fuzzing run would print little else.
        Logger::setLogLevel(LogLevel::None);
    }
    ~Scratch() { ::rmdir(root.c_str()); }

    // The bytes as a file named input.<extension>; removed again by the caller.
    std::string write(const uint8_t* data, size_t size, const std::string& extension) const {
        const std::string path = root + "/input." + extension;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
        return path;
    }
};

const Scratch& scratch() {
    static const Scratch instance;
    return instance;
}

// The codec the file's name picks, as every caller that loads a file by its path picks it.
Codec codecOf(const std::string& path) {
    return codecFromFileExtension(path.substr(path.rfind('.') + 1));
}

void decodeWavFile(const std::string& path) {
    std::vector<float> whole;
    unsigned rate = 0, channels = 0;
    const bool decoded = WavDecoder::decode(path, whole, rate, channels);
    try {
        WavDecoder stream(path);
        FUZZ_CHECK(stream.getNumberOfChannels() > 0);
        const unsigned frames = stream.getNumberOfFrames();
        constexpr unsigned kBlock = 4096;
        std::vector<float> block(static_cast<size_t>(kBlock) * stream.getNumberOfChannels());
        for (unsigned at = 0; at < frames; at += kBlock)
            if (!stream.read(block.data(), at, std::min(kBlock, frames - at)))
                break;
        FUZZ_CHECK(!stream.read(block.data(), frames, 1));
    } catch (const std::runtime_error&) {
        // Refused as a file that is not WAV, or not readable.
    }
    if (decoded && channels > 0)
        FUZZ_CHECK(whole.size() % channels == 0);
}

// The file decoded a piece at a time, then again after a rewind and a skip. An Ogg file gives the
// frames the whole-file decoder gives from the same bytes, unless the stream broke off (where that
// one fails too); an MP3 stream's shape may follow its first frame where the whole-file decoder's
// follows them all, so only its length is held to the first reading.
void decodeCompressedFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const Codec codec = codecOf(path);
    std::unique_ptr<AudioFileDecoder> decoder;
    try {
        if (codec == Codec::MP3)
            decoder = std::make_unique<Mp3FileDecoder>(path);
        else
            decoder = std::make_unique<OggFileDecoder>(path);
    } catch (const std::runtime_error&) {
        return;
    }
    const unsigned channels = decoder->getNumberOfChannels();
    FUZZ_CHECK(channels > 0);
    std::vector<float> piece(1024 * static_cast<size_t>(channels));
    std::vector<float> pieces;
    while (!decoder->atEnd()) {
        const unsigned got = decoder->read(piece.data(), 1024);
        FUZZ_CHECK(got > 0);
        pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<long>(got) * channels);
    }
    FUZZ_CHECK(decoder->read(piece.data(), 1024) == 0);
    const uint64_t frames = pieces.size() / channels;
    decoder->rewind();
    FUZZ_CHECK(decoder->skip(frames / 2) == frames / 2);
    uint64_t rest = 0;
    while (unsigned got = decoder->read(piece.data(), 1024))
        rest += got;
    FUZZ_CHECK(rest == frames - frames / 2);

    std::vector<float> whole;
    unsigned rate = 0, wholeChannels = 0;
    const bool decoded = decodeFromMemory(bytes, codec, whole, rate, wholeChannels);
    if (codec == Codec::OGG && !decoder->hasFailed()) {
        FUZZ_CHECK(decoded);
        FUZZ_CHECK(wholeChannels == channels && rate == decoder->getSampleRate());
        FUZZ_CHECK(whole == pieces);
    }
}

void decodeFile(const uint8_t* data, size_t size, const std::string& extension) {
    const std::string path = scratch().write(data, size, extension);
    if (codecOf(path) == Codec::WAV)
        decodeWavFile(path);
    else
        decodeCompressedFile(path, std::vector<uint8_t>(data, data + size));
    ::unlink(path.c_str());
}

void decodeMemory(const uint8_t* data, size_t size, const std::string& extension) {
    std::vector<float> samples;
    unsigned rate = 0, channels = 0;
    if (decodeFromMemory(std::vector<uint8_t>(data, data + size), codecFromFileExtension(extension), samples, rate,
                         channels) &&
        channels > 0)
        FUZZ_CHECK(samples.size() % channels == 0);
}

// The platform reader's MPEG road: only bytes it takes for MPEG, the rest being libsndfile's own.
// What it reads is the length it declared at opening, in the shape it declared.
void readPlatformMpegFile(const uint8_t* data, size_t size) {
    const std::string path = scratch().write(data, size, "audio");
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(descriptor >= 0);
    const bool mpeg = AudioFileSignature::isBareMpegOfDescriptor(descriptor);
    ::close(descriptor);
    PlatformAudioFileReader reader;
    if (mpeg && reader.open(path)) {
        const unsigned channels = reader.getNumberOfChannels();
        FUZZ_CHECK((channels == 1 || channels == 2) && reader.getSampleRate() > 0);
        std::vector<float> samples;
        FUZZ_CHECK(reader.readAll(samples));
        FUZZ_CHECK(samples.size() == reader.getLengthInFrames() * channels);
    }
    ::unlink(path.c_str());
}

// The packets the parser found, waiting for the converter as they wait in the player's queue.
struct PacketQueue {
    std::deque<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;

    static int next(void* context, const uint8_t** packet, size_t* size) {
        auto* self = static_cast<PacketQueue*>(context);
        if (self->packets.empty())
            return 1;
        self->current = std::move(self->packets.front());
        self->packets.pop_front();
        *packet = self->current.data();
        *size = self->current.size();
        return 0;
    }
};

// The stream as it comes off the network, in blocks of 1 to 31 bytes or in one, each packet copied
// out as the player's queue copies it (the sanitizer sees a packet reaching past its block), and
// converted to 48 kHz stereo a packet's frames at a time, as the player pulls it; half way the
// stream jumps, as after a seek.
void playStream(const uint8_t* data, size_t size, uint8_t cut) {
    PacketQueue queue;
    std::unique_ptr<PacketToPcmConverter> converter;
    PcmBuffer pcm;
    MpegAudioStreamParser parser(
        [&](const AudioStreamDescription& format) {
            FUZZ_CHECK(format.sampleRate > 0.0 && format.channelsPerFrame > 0 && format.framesPerPacket > 0);
            converter = PacketToPcmConverter::create(format, AudioFormat{}, format.framesPerPacket);
            FUZZ_CHECK(converter != nullptr);
            pcm = PcmBuffer(format.framesPerPacket, 2);
            queue.packets.clear();
        },
        [&queue](const uint8_t* bytes, const AudioPacketDescription* descriptions, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                queue.packets.emplace_back(bytes + descriptions[i].startOffset,
                                           bytes + descriptions[i].startOffset + descriptions[i].dataByteSize);
                FUZZ_CHECK(!queue.packets.back().empty());
            }
        });
    const auto convert = [&] {
        if (!converter)
            return;
        converter->prepareDecoders();
        while (!queue.packets.empty())
            if (converter->fill(pcm, pcm.frameCapacity, &PacketQueue::next, &queue) == 0)
                FUZZ_CHECK(pcm.frameLength == pcm.frameCapacity);
    };
    const size_t block = cut == 0 ? std::max<size_t>(size, 1) : cut;
    for (size_t at = 0; at < size; at += block) {
        if (at < size / 2 && at + block >= size / 2 && (cut & 1)) {
            parser.discontinue();
            if (converter)
                converter->reset();
        }
        parser.parse(data + at, std::min(block, size - at));
        convert();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t road = data[0] & 7;
    const uint8_t cut = data[0] >> 3;
    ++data;
    --size;
    switch (road) {
    case WavFile: decodeFile(data, size, "wav"); break;
    case WavMemory: decodeMemory(data, size, "wav"); break;
    case OggFile: decodeFile(data, size, "ogg"); break;
    case OggMemory: decodeMemory(data, size, "ogg"); break;
    case Mp3File: decodeFile(data, size, "mp3"); break;
    case Mp3Memory: decodeMemory(data, size, "mp3"); break;
    case MpegStream: playStream(data, size, cut); break;
    case PlatformMpegFile: readPlatformMpegFile(data, size); break;
    default: break;
    }
    return 0;
}
