#pragma once

#include <zentrova/media/stream/AudioParserDelegate.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>

#include <memory>
#include <optional>

namespace zentrova {

// Turns the downloaded bytes into the stream's format and its packets, through the platform's
// audio stream parser (MPEG audio), and hands both to its delegate. Packets found before a format
// are dropped with a warning. One thread at a time: the loader's delivery thread.
class AudioParser {
public:
    AudioParser();
    AudioParser(const AudioParser&) = delete;
    AudioParser& operator=(const AudioParser&) = delete;

    void setDelegate(std::weak_ptr<AudioParserDelegate> delegate);
    void parse(const uint8_t* data, size_t size);

    const std::optional<AudioStreamDescription>& getDataFormat() const { return dataFormat_; }

private:
    void onFormat(const AudioStreamDescription& format);
    void onPackets(const uint8_t* bytes, const AudioPacketDescription* packets, size_t count);

    std::weak_ptr<AudioParserDelegate> delegate_;
    std::optional<AudioStreamDescription> dataFormat_;
    MpegAudioStreamParser stream_;
};

} // namespace zentrova
