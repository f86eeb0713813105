/*
 * Builds one waveform generator per node and renders it into the output bus. The generator is made
 * before the properties are registered, since their callbacks reach it through the node's
 * accessors. Its kind is fixed from then on, so the duty cycle accessors can pick their behaviour
 * by it on each call.
 */
#include <zentrova/nodes/GeneratorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/nodes/ImpulseGenerator.h>
#include <zentrova/nodes/SawtoothGenerator.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/nodes/SquareGenerator.h>
#include <zentrova/nodes/TriangleGenerator.h>
#include <zentrova/nodes/WhiteNoiseGenerator.h>

#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

constexpr float kFrequency = 440.0f;

// White noise is the one kind built without a frequency. A value outside the enumerators falls
// past the switch to the throw: 7 cast to the enum gives "Unknown generator type: 7".
std::unique_ptr<Generator> makeGenerator(GeneratorType type) {
    switch (type) {
    case GeneratorType::Impulse:
        return std::make_unique<ImpulseGenerator>(kFrequency);
    case GeneratorType::Sawtooth:
        return std::make_unique<SawtoothGenerator>(kFrequency);
    case GeneratorType::Sine:
        return std::make_unique<SineGenerator>(kFrequency);
    case GeneratorType::Square:
        return std::make_unique<SquareGenerator>(kFrequency);
    case GeneratorType::Triangle:
        return std::make_unique<TriangleGenerator>(kFrequency);
    case GeneratorType::WhiteNoise:
        return std::make_unique<WhiteNoiseGenerator>();
    }
    // A node without a generator would have nothing to produce or to answer with.
    throw std::invalid_argument("Unknown generator type: " + std::to_string(static_cast<uint32_t>(type)));
}

} // namespace

// If makeGenerator throws, construction ends before a property is registered. The callbacks
// capture this, so they must not be called after the node is gone.
GeneratorNode::GeneratorNode(GeneratorType type) : generator_(makeGenerator(type)) {
    registerFloatProperty(
        *this, "frequency",
        floatPropertyEntry("The frequency of the generated signal in Hz.", 440.0f, 0.0f, 22000.0f),
        [this] { return getFrequency(); }, [this](float value) { setFrequency(value); });
    registerFloatProperty(
        *this, "amplitude", floatPropertyEntry("The amplitude of the generated signal.", 1.0f, 0.0f, 1.0f),
        [this] { return getAmplitude(); }, [this](float value) { setAmplitude(value); });
    registerFloatProperty(
        *this, "dutyCycle",
        floatPropertyEntry("The duty cycle of the generated signal. Only used by square wave generator.",
                           0.5f, 0.0f, 1.0f),
        [this] { return getDutyCycle(); }, [this](float value) { setDutyCycle(value); });
}

GeneratorNode::~GeneratorNode() = default;

float GeneratorNode::getDutyCycle() const noexcept {
    if (generator_->getType() != GeneratorType::Square)
        return 0.0f;
    // The downcast relies on makeGenerator pairing the Square kind with SquareGenerator; without
    // the type check it would be undefined behaviour for the other waveforms.
    return static_cast<const SquareGenerator&>(*generator_).getDutyCycle();
}

void GeneratorNode::setDutyCycle(float dutyCycle) noexcept {
    if (generator_->getType() == GeneratorType::Square)
        static_cast<SquareGenerator&>(*generator_).setDutyCycle(dutyCycle);
}

// Rate and channel count are taken from the buffer at render time, so no proposal needs refusing.
bool GeneratorNode::setBusFormat(AudioBusFormat&) {
    return true;
}

bool GeneratorNode::produce(AudioBus& output) noexcept {
    // Without a buffer the generator is not run, so its phase stands still and the waveform later
    // resumes where it stopped.
    if (AudioBuffer<float>* buffer = output.getBuffer())
        generator_->generate(*buffer);
    return true;
}

} // namespace zentrova
