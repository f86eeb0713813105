#pragma once

#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/Generator.h>

#include <memory>

namespace zentrova {

// A source of any of the six waveforms, built by application code (it has no qualified type of its
// own): 440 Hz at amplitude 1.0 until changed, the same sample in every channel of its one output
// bus. Properties "frequency", "amplitude" and "dutyCycle" (the last one only acts on the square
// wave; the other kinds answer 0.0 and ignore writes).
//
// Control thread: construction, the properties and the accessors (single atomic words of the
// generator). Audio thread: setBusFormat and produce.
class GeneratorNode : public SingleBusAudioSourceNode {
public:
    // Throws std::invalid_argument "Unknown generator type: N" for a kind outside 1..6.
    explicit GeneratorNode(GeneratorType type);
    ~GeneratorNode() override;

    GeneratorType getGeneratorType() const noexcept { return generator_->getType(); }

    // Any thread. No bounds here; the properties refuse NaN and infinity.
    float getFrequency() const noexcept { return generator_->getFrequency(); }
    void setFrequency(float frequency) noexcept { generator_->setFrequency(frequency); }
    float getAmplitude() const noexcept { return generator_->getAmplitude(); }
    void setAmplitude(float amplitude) noexcept { generator_->setAmplitude(amplitude); }
    // Square wave: the duty cycle, clamped to [0, 1]. Other kinds: 0.0, and writes do nothing.
    float getDutyCycle() const noexcept;
    void setDutyCycle(float dutyCycle) noexcept;

    // Accepts the format as proposed.
    bool setBusFormat(AudioBusFormat& output) override;
    // Always true; an unconnected output is left alone.
    bool produce(AudioBus& output) noexcept override;

private:
    std::unique_ptr<Generator> generator_;
};

} // namespace zentrova
