#pragma once

#include <zentrova/platform/linux/AudioFormat.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>
#include <zentrova/platform/linux/PcmBuffer.h>

#include <cstdint>
#include <memory>
#include <vector>

struct hip_global_struct;
struct SRC_STATE_tag;

namespace zentrova {

// Converts MPEG audio packets into interleaved 16-bit stereo at a target rate: a stateful decoder
// (the Layer III bit reservoir carries over from packet to packet), mono played on both sides, and
// a sample-rate converter. It pulls packets through an input callback until it can fill exactly the
// frames asked for; decoded frames beyond them stay for the next fill.
//
// One thread at a time (the audio thread of the stream player). A fill with no new packet to
// decode allocates nothing; decoding a packet allocates inside the decoder library.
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

    // Forgets the decoder state and every decoded frame (the decoder is rebuilt).
    void reset();
    // A new target rate; resets as well. False (and nothing changed) for a target it refuses.
    bool setTarget(const AudioFormat& target);

    const AudioStreamDescription& source() const { return source_; }
    const AudioFormat& target() const { return target_; }
    // Packets the decoder refused, since creation.
    uint64_t getDecodeErrorCount() const { return decodeErrors_; }

    static constexpr int kParameterError = -50;

private:
    PacketToPcmConverter(const AudioStreamDescription& source, uint32_t maxFramesPerFill);
    bool configure(const AudioFormat& target);
    // Decodes one packet and appends its frames, converted to the target rate, to the pending ones.
    void decodePacket(const uint8_t* packet, size_t size);
    void resampleAppend(const float* stereo, uint32_t frames);

    AudioStreamDescription source_;
    AudioFormat target_;
    uint32_t maxFramesPerFill_;
    double ratio_ = 1.0;
    hip_global_struct* hip_ = nullptr;
    SRC_STATE_tag* resampler_ = nullptr;

    std::vector<short> left_, right_;  // one decoder call's output
    std::vector<float> decoded_;       // interleaved stereo at the source rate
    std::vector<float> pending_;       // interleaved stereo at the target rate, not yet delivered
    uint32_t pendingFrames_ = 0;
    uint64_t decodeErrors_ = 0;
};

} // namespace zentrova
