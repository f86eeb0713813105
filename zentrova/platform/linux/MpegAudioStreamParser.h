#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zentrova {

// The stream description of parsed compressed audio, in the platform's terms: sample rate,
// channels, frames (samples per channel) per packet, a four-character format id, and 0 bytes per
// packet (every packet carries its own size).
struct AudioStreamDescription {
    double sampleRate = 0.0;
    uint32_t formatId = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// One packet inside the bytes handed to the packets handler.
struct AudioPacketDescription {
    size_t startOffset = 0;
    uint32_t dataByteSize = 0;
};

// Splits an MPEG audio stream (MPEG-1, 2 and 2.5; Layers I, II and III) into one packet per frame,
// from bytes that arrive in blocks of any size. ID3v2 tags are skipped wherever they stand, Xing,
// Info and VBRI frames are not audio and are skipped, and anything else that is not a frame is
// passed over until three consecutive frame headers agree again. The format is announced when
// three consecutive headers first agree, and again only when a stream of another format takes
// over ('mp1 ', 'mp2 ' or 'mp3 ').
//
// One thread at a time; the handlers run inside parse(). The bytes it holds back are bounded: a
// partial frame and three headers' look-ahead (ID3 tags are skipped without being held).
class MpegAudioStreamParser {
public:
    using FormatHandler = std::function<void(const AudioStreamDescription&)>;
    // bytes stays valid during the call only; each description locates one packet in it.
    using PacketsHandler =
        std::function<void(const uint8_t* bytes, const AudioPacketDescription* packets, size_t count)>;

    MpegAudioStreamParser(FormatHandler onFormat, PacketsHandler onPackets);

    void parse(const uint8_t* data, size_t size);
    // Forgets held-back bytes and the sync, keeping the announced format.
    void discontinue();

    const std::optional<AudioStreamDescription>& format() const { return format_; }

    struct FrameHeader {
        int version = 0;  // 1, 2, or 25 (MPEG-2.5)
        int layer = 0;    // 1, 2 or 3
        uint32_t sampleRate = 0;
        uint32_t channels = 0;
        uint32_t frameBytes = 0;
        uint32_t framesPerPacket = 0;
        bool agreesWith(const FrameHeader& other) const {
            return version == other.version && layer == other.layer && sampleRate == other.sampleRate &&
                   channels == other.channels;
        }
    };
    // Nothing when the four bytes are not a valid header (free-format frames included).
    static std::optional<FrameHeader> readHeader(const uint8_t* bytes);

private:
    // How far the ID3v2 tag at `at` reaches (header, body, footer), or 0 when none starts there.
    static size_t id3Length(const uint8_t* at, size_t available, bool& needMore);
    static bool isInfoFrame(const uint8_t* frame, const FrameHeader& header);
    AudioStreamDescription describe(const FrameHeader& header) const;

    FormatHandler onFormat_;
    PacketsHandler onPackets_;
    std::vector<uint8_t> pending_;
    std::vector<AudioPacketDescription> packets_;
    size_t skipRemaining_ = 0;  // bytes of an ID3 tag still to pass over
    bool synced_ = false;
    std::optional<FrameHeader> current_;
    std::optional<AudioStreamDescription> format_;
};

} // namespace zentrova
