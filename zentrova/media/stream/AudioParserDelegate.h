#pragma once

#include <zentrova/platform/linux/MpegAudioStreamParser.h>

#include <cstddef>
#include <cstdint>

namespace zentrova {

class AudioParser;

// Receives what the stream parser finds, on the thread that feeds it (the delivery thread).
class AudioParserDelegate {
public:
    virtual ~AudioParserDelegate() = default;
    virtual void parserDidParseAudioFormat(AudioParser& parser, const AudioStreamDescription& format) = 0;
    // One packet; the view is valid during the call only.
    virtual void parserDidParseAudioPacket(AudioParser& parser, const uint8_t* packet, size_t size) = 0;
};

} // namespace zentrova
