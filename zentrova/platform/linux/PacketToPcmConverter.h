#pragma once

#include <zentrova/core/MpegAudioDecoder.h>
#include <zentrova/platform/linux/AudioFormat.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>
#include <zentrova/platform/linux/PcmBuffer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

namespace zentrova {

// Converts MPEG audio packets into interleaved 16-bit stereo at a target rate: a stateful decoder
// (the Layer III bit reservoir carries over from packet to packet; the one that decodes MP3 files,
// MpegAudioDecoder), mono played on both sides, and a sample-rate converter. It pulls packets through an input callback until it can fill exactly the
// frames asked for; decoded frames beyond them stay for the next fill.
//
// One thread at a time (the audio thread of the stream player), except prepareDecoders. A fill with
// no new packet to decode allocates nothing; decoding a packet allocates inside the decoder
// library. Resets and target changes build no decoder: they take one that prepareDecoders made
// beforehand on another thread, and leave the one they let go of for it to free.
class PacketToPcmConverter {
public:
    // Hands the next packet to the converter: sets *packet and *size and answers 0, or answers a
    // non-zero status (no packet now). The bytes must stay valid until the next call.
    using InputProc = int (*)(void* context, const uint8_t** packet, size_t* size);

    // Nothing when the source cannot be converted (not MPEG audio, no channels or frames per
    // packet, a rate out of range) or the target is not 16-bit stereo at 1 to 768000 Hz.
    // maxFramesPerFill bounds the frames one fill may ask for.
    static std::unique_ptr<PacketToPcmConverter> create(const AudioStreamDescription& source, const AudioFormat& target,
                                                        uint32_t maxFramesPerFill);
    ~PacketToPcmConverter();
    PacketToPcmConverter(const PacketToPcmConverter&) = delete;
    PacketToPcmConverter& operator=(const PacketToPcmConverter&) = delete;

    // Fills `frames` frames of the buffer (frameLength = frames) and answers 0; or answers the
    // input's non-zero status and leaves the buffer's length at 0. Frames decoded before a
    // refusal are kept for the next fill, not dropped. A request above maxFramesPerFill or the
    // buffer's capacity answers -50 and converts nothing.
    int fill(PcmBuffer& buffer, uint32_t frames, InputProc input, void* context);

    // Forgets every decoded frame and the decoder state: the decoder is swapped for the one made
    // beforehand. Without one ready (two resets before prepareDecoders ran) the decoder goes on
    // with its state, which costs at most a damaged frame after a jump in the stream.
    void reset() noexcept;
    // A new target rate; resets as well. False (and nothing changed) for a target it refuses.
    // Allocates nothing.
    bool setTarget(const AudioFormat& target) noexcept;

    // Any thread but the one converting (thread-safe with it and with itself): makes the decoder
    // the next reset takes, when none is ready, and frees the one the last reset let go of.
    void prepareDecoders();
    // Decoders made on the calling thread since it started (they are made only by create and
    // prepareDecoders).
    static uint64_t getDecodersMadeOnThisThread();

    const AudioStreamDescription& source() const { return source_; }
    const AudioFormat& target() const { return target_; }
    // Packets the decoder refused, since creation.
    uint64_t getDecodeErrorCount() const { return decodeErrors_; }

    static constexpr int kParameterError = -50;

private:
    PacketToPcmConverter(const AudioStreamDescription& source, uint32_t maxFramesPerFill);
    bool configure(const AudioFormat& target) noexcept;
    // A decoder, or null when the library cannot make one.
    static MpegAudioDecoder* makeDecoder();
    // Decodes one packet and appends its frames, converted to the target rate, to the pending ones.
    void decodePacket(const uint8_t* packet, size_t size);
    void resampleAppend(const float* stereo, uint32_t frames);

    AudioStreamDescription source_;
    AudioFormat target_;
    uint32_t maxFramesPerFill_;
    double ratio_ = 1.0;
    MpegAudioDecoder* decoder_ = nullptr;
    // A decoder made for the next reset, and the one a reset let go of (written non-null only by
    // the converting thread, emptied only by prepareDecoders).
    std::atomic<MpegAudioDecoder*> spare_{nullptr};
    std::atomic<MpegAudioDecoder*> retired_{nullptr};
    SRC_STATE_tag* resampler_ = nullptr;

    std::vector<float> decoded_;       // interleaved stereo at the source rate
    std::vector<float> pending_;       // interleaved stereo at the target rate, not yet delivered
    uint32_t pendingFrames_ = 0;
    uint64_t decodeErrors_ = 0;
};

} // namespace zentrova
