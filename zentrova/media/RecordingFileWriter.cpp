#include <zentrova/media/RecordingFileWriter.h>

#include <zentrova/core/SampleConversion.h>
#include <zentrova/core/WavFileWriter.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <algorithm>
#include <cmath>

namespace zentrova {

namespace {

// What the file is handed at a time: blocks of a few milliseconds are gathered into writes of
// this many bytes, so a render makes a system call per 64 KiB rather than per block.
constexpr size_t kWriteBytes = size_t(1) << 16;

} // namespace

RecordingFileWriter::RecordingFileWriter(std::string path, Codec codec, uint32_t channels, uint32_t inputRate,
                                         uint32_t recordingRate, double expectedFrames)
    : path_(std::move(path)), codec_(codec), channels_(std::max<uint32_t>(channels, 1)),
      inputRate_(inputRate), recordingRate_(recordingRate), expectedFrames_(expectedFrames) {}

RecordingFileWriter::~RecordingFileWriter() = default;

bool RecordingFileWriter::fail(const std::string& reason) {
    if (failure_.empty())
        failure_ = reason.empty() ? std::string("the file could not be written") : reason;
    return false;
}

bool RecordingFileWriter::open() {
    if (codec_ != Codec::WAV && codec_ != Codec::MP3 && codec_ != Codec::OGG)
        // No encoder (APPLE): an empty file must not pass for a recording.
        return fail("no encoder for its codec");
    try {
        if (inputRate_ != recordingRate_) {
            const uint64_t bytes =
                2 * uint64_t(channels_) * PIECE_FRAMES * sizeof(float) + Resampler::storageBytes(channels_, PIECE_FRAMES);
            if (!heldScratch_.resize(bytes, "A recorder's conversion scratch"))
                return fail("the buffered-audio limit refused its conversion scratch");
            resampler_ = std::make_unique<Resampler>(channels_, PIECE_FRAMES);
            converted_ = std::make_unique_for_overwrite<float[]>(size_t(channels_) * PIECE_FRAMES);
        }
        interleaved_ = std::make_unique_for_overwrite<float[]>(size_t(channels_) * PIECE_FRAMES);
        blockReads_.resize(channels_);
        // WAV samples wait here until a write's worth has gathered (a piece always fits beside).
        samples_ = std::make_unique_for_overwrite<short[]>(
            codec_ == Codec::WAV ? kWriteBytes / sizeof(short) + size_t(channels_) * PIECE_FRAMES : PIECE_FRAMES);
        if (codec_ != Codec::WAV && channels_ > 1)
            firstChannel_ = std::make_unique_for_overwrite<float[]>(PIECE_FRAMES);
        if (codec_ == Codec::MP3)
            mp3_ = std::make_unique<Mp3Encoder>(recordingRate_);
        else if (codec_ == Codec::OGG)
            ogg_ = std::make_unique<OggEncoder>(recordingRate_);
    } catch (const std::exception& e) {
        return fail(std::string("the encoder could not be made: ") + e.what());
    }
    file_.emplace(ZentrovaRuntime::createOutputFile(path_));
    if (!file_->isOpen())
        return fail(file_->failure());
    if ((mp3_ != nullptr && !mp3_->isOpen()) || (ogg_ != nullptr && !ogg_->isOpen()))
        return fail("the encoder could not be made");
    if (codec_ != Codec::WAV) {
        encoded_.reserve(2 * kWriteBytes);
        return true;
    }
    // The header is written at once: a full disk shows here, in the system's words.
    wav_ = std::make_unique<WavFileWriter>(WavFileWriter::Samples::Int16, recordingRate_, channels_, expectedFrames_);
    return wav_->open(file_->descriptor()) || fail(wav_->failure());
}

bool RecordingFileWriter::writeBlock(const AudioBuffer<float>& buffer, uint32_t frames) {
    if (hasFailed() || !file_ || !file_->isOpen())
        return false;
    std::vector<const float*>& channels = blockReads_;
    for (uint32_t c = 0; c < channels_; ++c)
        channels[c] = buffer.getReadPointer(std::min(c, buffer.getNumberOfChannels() - 1));
    // In pieces, each interleaved as the temporary recording held it, then converted and encoded.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, PIECE_FRAMES);
        conversion::interleave<float>(channels.data(), interleaved_.get(), channels_, n);
        if (!(resampler_ != nullptr ? writeConverted(interleaved_.get(), n) : encode(interleaved_.get(), n)))
            return false;
        for (const float*& channel : channels)
            channel += n;
        done += n;
    }
    return true;
}

bool RecordingFileWriter::writeInterleaved(const float* interleaved, uint64_t frames) {
    if (hasFailed() || !file_ || !file_->isOpen())
        return false;
    for (uint64_t done = 0; done < frames;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames - done, PIECE_FRAMES));
        const float* piece = interleaved + done * channels_;
        if (!(resampler_ != nullptr ? writeConverted(piece, n) : encode(piece, n)))
            return false;
        done += n;
    }
    return true;
}

bool RecordingFileWriter::writeConverted(const float* interleaved, uint32_t frames) {
    // Feed the converter no more input than its output scratch can take at this ratio, and let it
    // give back what it held over before the next piece, so nothing it was handed is dropped.
    const uint32_t capacity = PIECE_FRAMES;
    const double ratio = double(recordingRate_) / double(inputRate_);
    const uint32_t piece = ratio <= 1.0 ? capacity : std::max<uint32_t>(1, uint32_t(double(capacity - 8) / ratio));
    float* output = converted_.get();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(piece, frames - done);
        uint32_t produced = resampler_->process(interleaved + size_t(done) * channels_, output, inputRate_,
                                                recordingRate_, count, capacity, channels_, false);
        if (!encode(output, produced))
            return false;
        done += count;
        while (resampler_->getNumberOfBufferedFrames() != 0) {
            produced = resampler_->process(interleaved, output, inputRate_, recordingRate_, 0, capacity, channels_, false);
            if (produced == 0)
                break;
            if (!encode(output, produced))
                return false;
        }
    }
    return true;
}

bool RecordingFileWriter::encode(const float* interleaved, uint32_t frames) {
    if (frames == 0)
        return true;
    frames_ += frames;
    if (codec_ == Codec::WAV) {
        const size_t values = size_t(frames) * channels_;
        if ((pending_ + values) * sizeof(short) > kWriteBytes && !flush())
            return false;
        conversion::floatToShortInt(interleaved, samples_.get() + pending_, static_cast<unsigned>(values));
        pending_ += values;
        return true;
    }
    // The first channel as 16-bit samples; the bytes each piece completes go to the file at once.
    const float* first = interleaved;
    if (channels_ > 1) {
        for (uint32_t f = 0; f < frames; ++f)
            firstChannel_[f] = interleaved[size_t(f) * channels_];
        first = firstChannel_.get();
    }
    conversion::floatToShortInt(first, samples_.get(), frames);
    const bool added = mp3_ != nullptr ? mp3_->add(samples_.get(), frames, encoded_)
                                       : ogg_->add(samples_.get(), frames, encoded_);
    if (!added)
        return fail("the encoder failed");
    return encoded_.size() < kWriteBytes || flush();
}

bool RecordingFileWriter::flush() {
    if (codec_ == Codec::WAV) {
        const uint64_t frames = pending_ / channels_;
        pending_ = 0;
        return wav_->write(samples_.get(), frames) || fail(wav_->failure());
    }
    const bool written = file_->write(encoded_.data(), encoded_.size());
    encoded_.clear();
    return written || fail(file_->failure());
}

bool RecordingFileWriter::complete() {
    if (hasFailed() || !file_ || !file_->isOpen())
        return fail("the file could not be written");
    if (resampler_ != nullptr) {
        // The converter's tail: what it held back waiting for more input.
        for (int guard = 0; guard < 64; ++guard) {
            const uint32_t produced = resampler_->process(interleaved_.get(), converted_.get(), inputRate_,
                                                          recordingRate_, 0, PIECE_FRAMES, channels_, true);
            if (produced == 0)
                break;
            if (!encode(converted_.get(), produced))
                return false;
        }
    }
    if (frames_ == 0 && expectedFrames_ != 0)
        return fail("the recording holds no audio");
    if (!flush())
        return false;
    if (codec_ == Codec::WAV) {
        // Completes the header with the sizes.
        if (!wav_->close())
            return fail(wav_->failure());
    } else {
        if (codec_ == Codec::OGG && frames_ < OggEncoder::MIN_SAMPLES)
            return fail("the recording is too short to encode");
        if (!(mp3_ != nullptr ? mp3_->finish(encoded_) : ogg_->finish(encoded_)))
            return fail("the encoder failed");
        if (!flush())
            return false;
    }
    return true;
}

bool RecordingFileWriter::finish() {
    // Not committed, the output file leaves nothing under the name.
    if (!complete())
        return false;
    return file_->commit() || fail(file_->failure());
}

} // namespace zentrova
