/*
 * Turns MPEG packets into 16-bit stereo in stages. fill() pulls packets while pending_ is short,
 * decodePacket() turns each into float stereo in decoded_, and resampleAppend() adds that to
 * pending_ at the target rate; fill() then rounds the front of pending_ into the buffer and moves
 * the rest forward. Decoders cross threads through two atomic slots: prepareDecoders() puts a new
 * one in spare_ and deletes the one in retired_, while reset() takes the spare and retires its
 * own.
 */
#include <zentrova/platform/linux/PacketToPcmConverter.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace zentrova {

namespace {

// A frame holds at most 1152 samples per channel.
constexpr size_t kDecodeSamples = 1152;
// A packet fed whole may leave a frame or two inside the decoder; bounded drain.
constexpr int kDrainCalls = 4;
constexpr double kMaxRate = 768000.0;

bool isMpegAudio(uint32_t formatId) {
    return formatId == fourCharCode("mp3 ") || formatId == fourCharCode("mp2 ") || formatId == fourCharCode("mp1 ");
}

bool validTarget(const AudioFormat& target) {
    return target.channels == 2 && target.interleaved && target.sampleRate >= 1.0 && target.sampleRate <= kMaxRate;
}

} // namespace

std::unique_ptr<PacketToPcmConverter> PacketToPcmConverter::create(const AudioStreamDescription& source,
                                                                   const AudioFormat& target, uint32_t maxFramesPerFill) {
    // The negated comparison also refuses a NaN rate, which a plain "below 8000" test would let
    // through.
    if (!isMpegAudio(source.formatId) || source.framesPerPacket == 0 || source.framesPerPacket > kDecodeSamples ||
        source.channelsPerFrame == 0 || source.channelsPerFrame > 2 || !(source.sampleRate >= 8000.0) ||
        source.sampleRate > 48000.0 || maxFramesPerFill == 0 || !validTarget(target))
        return nullptr;
    // Owned from here on, so the early returns below free whatever was already made through the
    // destructor.
    std::unique_ptr<PacketToPcmConverter> converter(new PacketToPcmConverter(source, maxFramesPerFill));
    int error = 0;
    converter->resampler_ = src_new(SRC_SINC_FASTEST, 2, &error);
    converter->decoder_ = makeDecoder();
    if (converter->resampler_ == nullptr || converter->decoder_ == nullptr)
        return nullptr;
    // Room for what a fill keeps back at the highest target rate, so no later target allocates:
    // up to one fill's frames plus one packet's worth.
    const size_t perPacket = static_cast<size_t>(std::ceil(kDecodeSamples * 2 * (kMaxRate / source.sampleRate))) + 64;
    converter->pending_.resize((size_t(maxFramesPerFill) + perPacket) * 2);
    if (!converter->configure(target))
        return nullptr;
    // Puts the first spare in place, so that the first reset already has a decoder to take.
    converter->prepareDecoders();
    return converter;
}

PacketToPcmConverter::PacketToPcmConverter(const AudioStreamDescription& source, uint32_t maxFramesPerFill)
    : source_(source), maxFramesPerFill_(maxFramesPerFill), decoded_(kDecodeSamples * 2) {}

PacketToPcmConverter::~PacketToPcmConverter() {
    // The slots are only read, not emptied, so no other thread may still be in prepareDecoders()
    // by now.
    for (MpegAudioDecoder* decoder : {decoder_, spare_.load(), retired_.load()})
        delete decoder;
    if (resampler_ != nullptr)
        src_delete(resampler_);
}

namespace {
thread_local uint64_t decodersMadeHere = 0;
} // namespace

MpegAudioDecoder* PacketToPcmConverter::makeDecoder() {
    try {
        auto* decoder = new MpegAudioDecoder();
        ++decodersMadeHere;
        return decoder;
    } catch (const std::exception&) {
        return nullptr;
    }
}

uint64_t PacketToPcmConverter::getDecodersMadeOnThisThread() {
    return decodersMadeHere;
}

void PacketToPcmConverter::prepareDecoders() {
    // The exchange hands the old decoder to one caller only, so two threads here cannot both
    // delete it. Emptying the slot is also what allows the next reset() to swap.
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
    if (spare_.load(std::memory_order_acquire) != nullptr)
        return;
    MpegAudioDecoder* decoder = makeDecoder();
    MpegAudioDecoder* none = nullptr;
    if (decoder != nullptr && !spare_.compare_exchange_strong(none, decoder, std::memory_order_acq_rel))
        delete decoder;  // another thread made one meanwhile
}

bool PacketToPcmConverter::configure(const AudioFormat& target) noexcept {
    if (!validTarget(target))
        return false;
    const double ratio = target.sampleRate / source_.sampleRate;
    // These are the resampler library's limits, narrower than validTarget: 100 Hz from a 44100 Hz
    // source, a ratio of 1/441, is refused here. No member has changed yet, so the old target
    // stays in force.
    if (ratio < 1.0 / 256.0 || ratio > 256.0)
        return false;
    target_ = target;
    ratio_ = ratio;
    if (resampler_ != nullptr) {
        src_reset(resampler_);
        src_set_ratio(resampler_, ratio_);
    }
    // Frames already converted to the previous rate must not be delivered at the new one.
    pendingFrames_ = 0;
    return true;
}

bool PacketToPcmConverter::setTarget(const AudioFormat& target) noexcept {
    if (!configure(target))
        return false;
    // configure() has already restarted the resampler; this adds the decoder swap, and a refused
    // target never gets this far.
    reset();
    return true;
}

void PacketToPcmConverter::reset() noexcept {
    // A fresh decoder forgets the bit reservoir and what was fed, and restarting one in place
    // would free and allocate inside the library on this thread. Only this thread fills the
    // retired slot, so an empty one stays empty until the swap below.
    if (retired_.load(std::memory_order_acquire) == nullptr) {
        // Reached only with the retired slot empty, since storing over a decoder that still waits
        // there would leak it.
        if (MpegAudioDecoder* fresh = spare_.exchange(nullptr, std::memory_order_acq_rel)) {
            // From this store on the other thread may delete the old decoder, so nothing may use
            // it after this line.
            retired_.store(decoder_, std::memory_order_release);
            decoder_ = fresh;
        }
    }
    if (resampler_ != nullptr) {
        src_reset(resampler_);
        src_set_ratio(resampler_, ratio_);
    }
    pendingFrames_ = 0;
}

void PacketToPcmConverter::resampleAppend(const float* stereo, uint32_t frames) {
    const size_t capacityFrames = pending_.size() / 2;
    if (ratio_ == 1.0) {
        // pending_ never grows here; frames beyond the free room are dropped.
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(frames, capacityFrames - pendingFrames_));
        std::memcpy(pending_.data() + pendingFrames_ * 2, stereo, take * 2 * sizeof(float));
        pendingFrames_ += take;
        return;
    }
    // end_of_input stays 0, so the resampler keeps its filter history and joins this packet to the
    // next without a seam.
    SRC_DATA data{};
    data.data_in = stereo;
    data.input_frames = frames;
    data.src_ratio = ratio_;
    while (data.input_frames > 0 && pendingFrames_ < capacityFrames) {
        data.data_out = pending_.data() + pendingFrames_ * 2;
        data.output_frames = static_cast<long>(capacityFrames - pendingFrames_);
        if (src_process(resampler_, &data) != 0)
            return;
        pendingFrames_ += static_cast<uint32_t>(data.output_frames_gen);
        data.data_in += data.input_frames_used * 2;
        data.input_frames -= data.input_frames_used;
        // A call that neither takes nor gives frames would repeat forever.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            return;
    }
}

void PacketToPcmConverter::decodePacket(const uint8_t* packet, size_t size) {
    if (decoder_ == nullptr)
        return;
    // Comparing counts before and after makes a packet with several decoder errors add just one to
    // decodeErrors_.
    const uint64_t errorsBefore = decoder_->getErrorCount();
    if (decoder_->feed(packet, size)) {
        MpegAudioDecoder::Frame frame;
        for (int call = 0; call < kDrainCalls && decoder_->nextFrame(frame); ++call) {
            const uint32_t frames = static_cast<uint32_t>(std::min(frame.frames, kDecodeSamples));
            // For mono the offset is 0, so both sides read the same sample: i = 3 reads samples 6
            // and 7 in stereo, and sample 3 twice in mono.
            const size_t right = frame.channels == 2 ? 1 : 0;
            for (uint32_t i = 0; i < frames; ++i) {
                decoded_[2 * i] = static_cast<float>(frame.samples[i * frame.channels]) * (1.0f / 32768.0f);
                decoded_[2 * i + 1] = static_cast<float>(frame.samples[i * frame.channels + right]) * (1.0f / 32768.0f);
            }
            resampleAppend(decoded_.data(), frames);
        }
    }
    if (decoder_->getErrorCount() != errorsBefore)
        ++decodeErrors_;
}

int PacketToPcmConverter::fill(PcmBuffer& buffer, uint32_t frames, InputProc input, void* context) {
    buffer.frameLength = 0;
    if (frames > maxFramesPerFill_ || frames > buffer.frameCapacity || buffer.stride != 2 ||
        buffer.samples.size() < static_cast<size_t>(frames) * 2)
        return kParameterError;
    // Packets are pulled only while too few frames are pending; a refusal keeps what was decoded.
    while (pendingFrames_ < frames) {
        const uint8_t* packet = nullptr;
        size_t size = 0;
        if (const int status = input(context, &packet, &size); status != 0)
            return status;
        // An empty packet answered with 0 makes the loop ask again, so an input that has run dry
        // must answer non-zero.
        if (packet != nullptr && size > 0)
            decodePacket(packet, size);
    }
    int16_t* out = buffer.data();
    const float* in = pending_.data();
    for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
        const float scaled = std::nearbyint(in[i] * 32768.0f);
        // Clamped before the cast because full scale does not fit: 1.0 scales to 32768 and becomes
        // 32767.
        out[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    pendingFrames_ -= frames;
    // The ranges may overlap, hence memmove: with 3000 frames pending and 1024 taken, 1976 move to
    // the front.
    std::memmove(pending_.data(), pending_.data() + static_cast<size_t>(frames) * 2,
                 static_cast<size_t>(pendingFrames_) * 2 * sizeof(float));
    buffer.frameLength = frames;
    return 0;
}

} // namespace zentrova
