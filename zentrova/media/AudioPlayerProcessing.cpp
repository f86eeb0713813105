#include <zentrova/media/AudioPlayer.h>

#include <zentrova/core/SampleConversion.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The audio-thread half of AudioPlayer. Everything here runs inside process on the audio thread:
// no lock, no allocation, no logging, and no loop whose end depends on a source delivering samples.
// The ring, the resampler and both scratch areas are touched only here.

namespace zentrova {

bool AudioPlayer::canConvertRate(unsigned sourceRate, unsigned outputRate) noexcept {
    if (sourceRate == 0 || outputRate == 0)
        return false;
    const double ratio = static_cast<double>(outputRate) / sourceRate;
    return ratio >= 1.0 / kMaxRateRatio && ratio <= kMaxRateRatio;
}

AudioPlayerSource* AudioPlayer::acquireSource() noexcept {
    AudioPlayerSource* source = activeSource_.load();
    if (source == nullptr)
        return nullptr;
    // Publish first, then confirm: a control thread that cleared the pointer in between sees the
    // publication and waits for the block to end; one that clears it later finds it too.
    sourceInUse_.store(source);
    if (activeSource_.load() != source) {
        sourceInUse_.store(nullptr);
        return nullptr;
    }
    return source;
}

void AudioPlayer::process(float* output, unsigned numberOfFrames, unsigned numberOfChannels,
                          unsigned sampleRate) noexcept {
    if (resetRequested_.exchange(false)) {
        resampler_.reset();
        ring_.clear();
    }
    if (sampleRate != outputRate_) {
        ring_.clear();
        outputRate_ = sampleRate;
    }
    if (output == nullptr)
        return;
    std::fill(output, output + static_cast<size_t>(numberOfFrames) * numberOfChannels, 0.0f);
    if (!playing_.load() || (numberOfChannels != 1 && numberOfChannels != 2))
        return;
    AudioPlayerSource* source = acquireSource();
    if (source == nullptr)
        return;
    for (unsigned done = 0; done < numberOfFrames && playing_.load();) {
        const unsigned n = std::min(kMaxSubBlockFrames, numberOfFrames - done);
        processSubBlock(*source, output + static_cast<size_t>(done) * numberOfChannels, n, numberOfChannels,
                        sampleRate);
        done += n;
    }
    sourceInUse_.store(nullptr);
}

unsigned AudioPlayer::readSource(AudioPlayerSource& source, unsigned numberOfFrames, unsigned sourceChannels) noexcept {
    float* scratch = scratch_.getBuffer();
    const unsigned got = std::min(source.read(scratch, numberOfFrames), numberOfFrames);
    // What a short read left in the scratch belongs to an earlier pass; it must not be heard again.
    std::fill(scratch + static_cast<size_t>(got) * sourceChannels,
              scratch + static_cast<size_t>(numberOfFrames) * sourceChannels, 0.0f);
    return got;
}

void AudioPlayer::processSubBlock(AudioPlayerSource& source, float* output, unsigned numberOfFrames,
                                  unsigned numberOfChannels, unsigned sampleRate) noexcept {
    const unsigned sourceRate = source.getSampleRate();
    const unsigned sourceChannels = source.getNumberOfChannels();
    const bool finished = source.isFinished();
    if (sourceChannels != 1 && sourceChannels != 2)
        return;
    const unsigned need = sourceChannels * numberOfFrames;
    float* scratch = scratch_.getBuffer();
    std::fill(scratch, scratch + need, 0.0f);
    const unsigned available = ring_.getAvailableItemsToConsume();

    if (finished) {
        // What is left is played; once it runs short the player stops, the rest being silence.
        ring_.consume(scratch, std::min(need, available));
        if (available < need)
            playing_.store(false);
    } else if (available == 0 && sourceRate == sampleRate) {
        // Nothing waits in the ring and nothing needs converting: the source's frames are the
        // block's, read straight into the scratch. Through the ring they would come out the same,
        // after two copies that walk the whole ring's memory over the blocks.
        readSource(source, numberOfFrames, sourceChannels);
    } else {
        if (available < need)
            fillRing(source, numberOfFrames, sourceChannels, sourceRate, sampleRate);
        if (ring_.getAvailableItemsToConsume() >= need)
            ring_.consume(scratch, need);
    }

    if (numberOfChannels < sourceChannels) {
        conversion::multichannelToMonoInterleaved(scratch, output, 2, numberOfFrames, true);
    } else if (numberOfChannels == sourceChannels) {
        std::memcpy(output, scratch, static_cast<size_t>(need) * sizeof(float));
    } else {
        const float* both[2] = {scratch, scratch};
        conversion::interleave(both, output, 2, numberOfFrames);
    }
}

void AudioPlayer::fillRing(AudioPlayerSource& source, unsigned numberOfFrames, unsigned sourceChannels,
                           unsigned sourceRate, unsigned sampleRate) noexcept {
    const unsigned need = sourceChannels * numberOfFrames;
    float* scratch = scratch_.getBuffer();
    if (sourceRate == sampleRate) {
        readSource(source, numberOfFrames, sourceChannels);
        ring_.produce(scratch, need);
        return;
    }
    // Outside these ratios nothing is pulled, so the source does not run on unheard.
    if (!canConvertRate(sourceRate, sampleRate))
        return;

    // Source frames per pass, as many as one block's worth at the output rate (at least one, and
    // no more than the scratch holds).
    const unsigned scratchFrames = scratch_.getMaxNumberOfChannels() * scratch_.getMaxNumberOfFrames() / sourceChannels;
    const float perPass = std::roundf(static_cast<float>(numberOfFrames) /
                                      (static_cast<float>(sampleRate) / static_cast<float>(sourceRate)));
    const unsigned framesPerPass = std::clamp(static_cast<unsigned>(std::max(perPass, 1.0f)), 1u, scratchFrames);
    // A converter that takes input and gives nothing back would keep this loop pulling the source
    // for ever; a pass yields about a block's worth, so a few times the expected count is plenty.
    const double expectedPerPass = std::max(1.0, framesPerPass * static_cast<double>(sampleRate) / sourceRate);
    const unsigned maxPasses = 4 + 2 * static_cast<unsigned>(std::ceil(numberOfFrames / expectedPerPass));

    const unsigned outputFrames = resampledScratch_.getMaxNumberOfChannels() *
                                  resampledScratch_.getMaxNumberOfFrames() / sourceChannels;
    float* resampled = resampledScratch_.getBuffer();
    readSource(source, framesPerPass, sourceChannels);
    unsigned total = 0;
    for (unsigned pass = 1;; ++pass) {
        // Output beyond this block's need waits in the ring for the next blocks rather than in the
        // converter, which is what keeps tiny blocks at their true rate.
        const unsigned room = std::min(outputFrames, ring_.getAvailableItemsToProduce() / sourceChannels);
        const unsigned generated = resampler_.process(scratch, resampled, sourceRate, sampleRate, framesPerPass, room,
                                                      sourceChannels, source.isFinished());
        ring_.produce(resampled, generated * sourceChannels);
        total += generated * sourceChannels;
        if (total >= need || pass >= maxPasses)
            break;
        // A pass that brings no frame from the source ends the fill: the rest of the block is silence.
        if (readSource(source, framesPerPass, sourceChannels) == 0)
            break;
    }
}

} // namespace zentrova
