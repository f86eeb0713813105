/*
 * Sits between the platform's stream parser and one delegate: parse feeds bytes in, the parser
 * calls back with a format or a batch of packets, and a batch becomes one delegate call per
 * packet. The delegate is held weakly, so once it is gone the results are simply dropped.
 */
#include <zentrova/media/stream/AudioParser.h>

#include <zentrova/core/Logger.h>

namespace zentrova {

AudioParser::AudioParser()
    : stream_([this](const AudioStreamDescription& format) { onFormat(format); },
              [this](const uint8_t* bytes, const AudioPacketDescription* packets, size_t count) {
                  onPackets(bytes, packets, count);
              }) {}

void AudioParser::setDelegate(std::weak_ptr<AudioParserDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void AudioParser::parse(const uint8_t* data, size_t size) {
    stream_.parse(data, size);
}

void AudioParser::onFormat(const AudioStreamDescription& format) {
    // Stored before the delegate hears of it, so getDataFormat already answers the new format
    // inside that call.
    dataFormat_ = format;
    if (auto receiver = delegate_.lock())
        receiver->parserDidParseAudioFormat(*this, format);
}

void AudioParser::onPackets(const uint8_t* bytes, const AudioPacketDescription* packets, size_t count) {
    if (!dataFormat_) {
        Logger::warning("parserPacketCallback called before data format was set");
        return;
    }
    auto receiver = delegate_.lock();
    if (!receiver)
        return;
    // startOffset counts from the start of the batch: offset 417 with size 418 hands over the 418
    // bytes at bytes + 417.
    for (size_t i = 0; i < count; ++i)
        receiver->parserDidParseAudioPacket(*this, bytes + packets[i].startOffset, packets[i].dataByteSize);
}

} // namespace zentrova
