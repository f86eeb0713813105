#pragma once

#include <cstdint>

namespace zentrova {

// What an AudioPlayer pulls its samples from: decoded material in memory, a WAV file streamed from
// disk, or buffers queued by the application.
//
// read runs on the audio thread and must not lock, allocate or wait for the disk. Every other
// operation is for control threads and may run while the audio thread reads; a change takes effect
// at the next read. Positions are in seconds of the source's own material.
class AudioPlayerSource {
public:
    virtual ~AudioPlayerSource();

    // Sample rate of the material in Hz.
    virtual unsigned getSampleRate() = 0;
    // Samples per frame of what read delivers (1 or 2).
    virtual unsigned getNumberOfChannels() = 0;
    virtual unsigned getNumberOfFrames() = 0;
    // True once the source has played out and will deliver nothing more until it is moved.
    virtual bool isFinished() = 0;
    virtual bool isLoopingEnabled() = 0;
    virtual void setLoopingEnabled(bool enabled) = 0;
    virtual double getDuration() = 0;
    virtual double getPosition() = 0;
    virtual void setPosition(double seconds) = 0;
    // Start of the played region, also where a loop returns to.
    virtual double getStartPosition() = 0;
    virtual void setStartPosition(double seconds) = 0;
    // End of the played region, also where a loop wraps.
    virtual double getEndPosition() = 0;
    virtual void setEndPosition(double seconds) = 0;

    // Audio thread. Writes up to numberOfFrames interleaved frames and answers how many it wrote;
    // what lies beyond them in output is left as it was.
    virtual unsigned read(float* output, unsigned numberOfFrames) noexcept = 0;

    // Sources without a loop crossfade ignore the setting and answer 0.
    virtual void setLoopCrossfade(double milliseconds);
    virtual double getLoopCrossfade();

    // The highest material rate a source accepts: a rate of 0 or a wild one from a forged header
    // would make the player pull nothing (or everything) per block.
    static constexpr unsigned kMaxSampleRate = 768000;

    // Whether material of this rate and channel count can be played: 1..kMaxSampleRate Hz, one or
    // two channels.
    static bool isPlayableFormat(unsigned sampleRate, unsigned numberOfChannels) noexcept;

protected:
    // llround(sampleRate x seconds) for seconds >= 0; negative or NaN times count as 0 and times
    // beyond any material are held to a bound that products with a channel count cannot overflow.
    static uint64_t secondsToFrames(double sampleRate, double seconds) noexcept;
};

} // namespace zentrova
