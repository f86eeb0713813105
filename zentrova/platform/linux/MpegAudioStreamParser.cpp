/*
 * Cuts a byte stream into MPEG audio frames. Each parse() appends its block to pending_, walks it
 * with a cursor that steps over tags, frames or single bytes, and erases what the cursor passed,
 * so a frame split between blocks is completed by a later call. While synced_ holds, one header
 * agreeing with current_ is enough to accept a frame. Packets are collected as offsets into
 * pending_ and reported in batches, at a format change and at the end of the walk.
 */
#include <zentrova/platform/linux/MpegAudioStreamParser.h>

#include <cstring>

namespace zentrova {

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]; index 0 (free format) and 15 are invalid.
constexpr uint16_t kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Rows are MPEG-1, MPEG-2 and MPEG-2.5; the column is the header's rate index, whose value 3
// readHeader refuses before the lookup.
constexpr uint32_t kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// A frame is at most 2881 bytes (Layer II, MPEG-2.5 at 8 kHz and 160 kbit/s, padded): three
// headers' look-ahead never needs more than this.
constexpr size_t kLookAheadBytes = 3 * 2881 + 4;

} // namespace

MpegAudioStreamParser::MpegAudioStreamParser(FormatHandler onFormat, PacketsHandler onPackets)
    : onFormat_(std::move(onFormat)), onPackets_(std::move(onPackets)) {
    // What parse() carries over fits in kLookAheadBytes, so blocks of up to 16384 bytes are
    // appended without reallocating.
    pending_.reserve(kLookAheadBytes + 16384);
}

std::optional<MpegAudioStreamParser::FrameHeader> MpegAudioStreamParser::readHeader(const uint8_t* b) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    // Reserved codes must go before the table lookups, which they would take out of range.
    // Refusing bitrate index 0 also keeps frameBytes above zero, or parse() would never move past
    // the frame.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    FrameHeader h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    const int row = h.version == 1 ? 0 : h.version == 2 ? 1 : 2;
    h.sampleRate = kSampleRates[row][rateIndex];
    h.channels = ((b[3] >> 6) & 3) == 3 ? 1 : 2;
    const uint32_t bitrate = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000u;
    const uint32_t padding = (b[2] >> 1) & 1;
    if (h.layer == 1) {
        h.frameBytes = (12 * bitrate / h.sampleRate + padding) * 4;
        h.framesPerPacket = 384;
    } else if (h.layer == 2 || h.version == 1) {
        // The division rounds down: 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with the
        // padding bit.
        h.frameBytes = 144 * bitrate / h.sampleRate + padding;
        h.framesPerPacket = 1152;
    } else {
        h.frameBytes = 72 * bitrate / h.sampleRate + padding;
        h.framesPerPacket = 576;
    }
    return h;
}

size_t MpegAudioStreamParser::id3Length(const uint8_t* at, size_t available, bool& needMore) {
    needMore = false;
    if (available < 3 || std::memcmp(at, "ID3", 3) != 0)
        return 0;
    if (available < 10) {
        // The length is not known yet; parse() stops at this tag and tries again once the next
        // block is appended.
        needMore = true;
        return 0;
    }
    if (at[3] == 0xFF || at[4] == 0xFF || (at[6] | at[7] | at[8] | at[9]) & 0x80)
        return 0;
    // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257 bytes of body, 267
    // with the header.
    const size_t body = (size_t{at[6]} << 21) | (size_t{at[7]} << 14) | (size_t{at[8]} << 7) | size_t{at[9]};
    const bool footer = (at[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

bool MpegAudioStreamParser::isInfoFrame(const uint8_t* frame, const FrameHeader& h) {
    if (h.layer != 3)
        return false;
    // The tag follows the side information, whose size depends on version and channels: at offset
    // 36 in an MPEG-1 stereo frame, 21 in a mono one. The frameBytes tests keep the comparisons
    // inside the frame.
    const size_t sideInfo = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    if (h.frameBytes >= 4 + sideInfo + 4) {
        const uint8_t* tag = frame + 4 + sideInfo;
        if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)
            return true;
    }
    return h.frameBytes >= 40 && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

AudioStreamDescription MpegAudioStreamParser::describe(const FrameHeader& h) const {
    AudioStreamDescription d;
    d.sampleRate = h.sampleRate;
    d.formatId = h.layer == 3 ? fourCharCode("mp3 ") : h.layer == 2 ? fourCharCode("mp2 ") : fourCharCode("mp1 ");
    d.framesPerPacket = h.framesPerPacket;
    d.channelsPerFrame = h.channels;
    return d;
}

// current_ stays, so a stream that resumes in the same format needs three agreeing headers again
// but causes no second onFormat_ call.
void MpegAudioStreamParser::discontinue() {
    pending_.clear();
    skipRemaining_ = 0;
    synced_ = false;
}

void MpegAudioStreamParser::parse(const uint8_t* data, size_t size) {
    const size_t skip = std::min(skipRemaining_, size);
    skipRemaining_ -= skip;
    data += skip;
    size -= skip;
    pending_.insert(pending_.end(), data, data + size);
    packets_.clear();

    size_t p = 0;
    // b and the packet offsets hold only while pending_ is unchanged, so a handler must not call
    // parse() or discontinue() on this parser.
    const uint8_t* b = pending_.data();
    const size_t n = pending_.size();
    while (p + 4 <= n) {
        bool needMore = false;
        if (const size_t tag = id3Length(b + p, n - p, needMore); tag > 0) {
            synced_ = false;
            if (p + tag > n) {
                // A 5000-byte tag at the start of 1000 pending bytes leaves 4000 to skip, which
                // later calls drop before anything is appended.
                skipRemaining_ = p + tag - n;
                p = n;
                break;
            }
            p += tag;
            continue;
        } else if (needMore) {
            break;
        }

        const auto header = readHeader(b + p);
        if (synced_ && header && current_ && header->agreesWith(*current_)) {
            if (p + header->frameBytes > n)
                break;  // the rest of this frame comes later
            if (!isInfoFrame(b + p, *header))
                packets_.push_back({p, header->frameBytes});
            p += header->frameBytes;
            continue;
        }
        synced_ = false;
        if (!header) {
            ++p;
            continue;
        }
        // Out of sync: three consecutive headers that agree, or this byte was not a frame start.
        const size_t second = p + header->frameBytes;
        if (second + 4 > n)
            break;
        const auto h2 = readHeader(b + second);
        bool agree = h2 && h2->agreesWith(*header);
        if (agree) {
            const size_t third = second + h2->frameBytes;
            if (third + 4 > n)
                break;
            const auto h3 = readHeader(b + third);
            agree = h3 && h3->agreesWith(*header);
        }
        if (!agree) {
            ++p;
            continue;
        }
        // p does not move here: the next round finds the same header in sync and emits its frame.
        synced_ = true;
        if (!current_ || !header->agreesWith(*current_)) {
            // Packets of the old format go out before the new format is announced.
            if (!packets_.empty() && onPackets_)
                onPackets_(b, packets_.data(), packets_.size());
            packets_.clear();
            current_ = header;
            format_ = describe(*header);
            if (onFormat_)
                onFormat_(*format_);
        }
    }
    if (!packets_.empty() && onPackets_)
        onPackets_(b, packets_.data(), packets_.size());
    packets_.clear();
    // Keep what is not parsed yet; unsynced data beyond the look-ahead cannot become a frame start.
    if (!synced_ && n - p > kLookAheadBytes)
        p = n - kLookAheadBytes;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(p));
}

} // namespace zentrova
