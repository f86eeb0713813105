/*
 * Pins down the sample streams of the waveform generators: phase, wave shape, amplitude glide,
 * 16-bit output, copying and the noise sequence. Tests drive a generator through run(), which
 * moves its state on, so consecutive calls on one object join into a single stream. Phase rules
 * are compared with referencePhases(), a separate model that holds for frequencies from 0 up to
 * the rate, while PhaseProbe makes the base class's phase visible as output. A square with a full
 * duty cycle does the same for the amplitude factor, since its wave is a constant +1.
 */
#include <zentrova/nodes/Generator.h>
#include <zentrova/nodes/ImpulseGenerator.h>
#include <zentrova/nodes/SawtoothGenerator.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/nodes/SquareGenerator.h>
#include <zentrova/nodes/TriangleGenerator.h>
#include <zentrova/nodes/WhiteNoiseGenerator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace zentrova;

namespace {

constexpr unsigned kGeneratorRate = 48000;
constexpr double kTwoPi = 6.283185307179586;

// Takes the generator by reference because generating advances it: a second call returns the
// samples that follow, not the same ones again.
template <typename G> std::vector<float> run(G& generator, unsigned count, unsigned rate = kGeneratorRate) {
    std::vector<float> samples(count);
    generator.generate(samples.data(), count, rate);
    return samples;
}

// Outputs its own phase, so the phase rules can be watched from outside.
class PhaseProbe : public Generator {
public:
    explicit PhaseProbe(float frequency) : Generator(frequency) {}

protected:
    // Only reads the phase; the base class advances it between samples, so the first sample shows
    // the starting phase of 0.
    float generateSample() noexcept override { return getPhase(); }
};

// The phase as the rules say it runs for 0 <= f < rate: one float add of a double increment and at
// most one subtraction of 2π.
std::vector<float> referencePhases(float frequency, unsigned count) {
    std::vector<float> phases(count);
    float phase = 0.0f;
    // The doubling is done in float and the rest in double, and this grouping matters because the
    // results are compared for equality. At 1000 Hz the increment is 2000 x π / 48000, about
    // 0.1309, which is 1/48 of a turn.
    const double increment = static_cast<double>(2.0f * frequency) * 3.141592653589793 / kGeneratorRate;
    for (unsigned i = 0; i < count; ++i) {
        phases[i] = phase;
        // Rounding to float at each step is part of the rule: a phase kept in double would soon
        // differ from the generator's in its last bits.
        phase = static_cast<float>(static_cast<double>(phase) + increment);
        // One subtraction is enough only while the increment is below 2π, so this model must not
        // be used for frequencies at or above the rate.
        if (static_cast<double>(phase) >= kTwoPi)
            phase = static_cast<float>(static_cast<double>(phase) - kTwoPi);
    }
    return phases;
}

struct WaveCase {
    GeneratorType type;
    unsigned index; // sample index at 1000 Hz, 48 samples per period
    float expected;
    // A tolerance of 0 asks for the exact value; it is used at phase 0 and for the two levels of
    // the square.
    float tolerance;
};

// Indexes 12, 24 and 36 are the phases π/2, π and 3π/2; the sawtooth and the square are read one
// sample either side of their jump at π.
const WaveCase kWaveCases[] = {
    {GeneratorType::Sine, 0, 0.0f, 0.0f},
    {GeneratorType::Sine, 12, 1.0f, 1e-6f},
    {GeneratorType::Sine, 24, 0.0f, 1e-5f},
    {GeneratorType::Sine, 36, -1.0f, 1e-6f},
    {GeneratorType::Triangle, 0, 0.0f, 0.0f},
    {GeneratorType::Triangle, 6, 0.5f, 1e-5f},
    {GeneratorType::Triangle, 12, 1.0f, 1e-5f},
    {GeneratorType::Triangle, 24, 0.0f, 1e-5f},
    {GeneratorType::Triangle, 36, -1.0f, 1e-5f},
    {GeneratorType::Triangle, 42, -0.5f, 1e-5f},
    {GeneratorType::Sawtooth, 0, 0.0f, 0.0f},
    {GeneratorType::Sawtooth, 12, 0.5f, 1e-5f},
    {GeneratorType::Sawtooth, 23, 23.f / 24, 1e-5f},
    {GeneratorType::Sawtooth, 25, -23.f / 24, 1e-5f},
    {GeneratorType::Sawtooth, 36, -0.5f, 1e-5f},
    {GeneratorType::Square, 0, 1.0f, 0.0f},
    {GeneratorType::Square, 23, 1.0f, 0.0f},
    {GeneratorType::Square, 25, -1.0f, 0.0f},
    {GeneratorType::Square, 47, -1.0f, 0.0f},
    {GeneratorType::Square, 49, 1.0f, 0.0f},
};

// White noise ignores the frequency and gets the fixed seed 1, so its output is repeatable. A type
// without a case gives null, and the callers dereference the result directly, so a new type needs
// its case here first.
std::unique_ptr<Generator> make(GeneratorType type, float frequency) {
    switch (type) {
    case GeneratorType::Impulse:
        return std::make_unique<ImpulseGenerator>(frequency);
    case GeneratorType::Sawtooth:
        return std::make_unique<SawtoothGenerator>(frequency);
    case GeneratorType::Sine:
        return std::make_unique<SineGenerator>(frequency);
    case GeneratorType::Square:
        return std::make_unique<SquareGenerator>(frequency);
    case GeneratorType::Triangle:
        return std::make_unique<TriangleGenerator>(frequency);
    case GeneratorType::WhiteNoise:
        return std::make_unique<WhiteNoiseGenerator>(1u);
    }
    return nullptr;
}

} // namespace

TEST(Generator, WaveformsTakeTheirValuesAtTheQuarterPeriods) {
    for (const WaveCase& c : kWaveCases) {
        auto generator = make(c.type, 1000.0f);
        // 64 samples cover the highest index in the table, 49, which lies in the second period and
        // so also shows the wave repeating after 48.
        const std::vector<float> samples = run(*generator, 64);
        EXPECT_NEAR(samples[c.index], c.expected, c.tolerance)
            << "type " << static_cast<int>(c.type) << " sample " << c.index;
    }
}

TEST(Generator, EachKindReportsItsType) {
    // Relies on the enumerators being numbered 1 to 6 without a gap, each with a case in make().
    for (int kind = 1; kind <= 6; ++kind)
        EXPECT_EQ(make(GeneratorType(kind), 440.0f)->getType(), GeneratorType(kind));
}

TEST(Generator, SineFollowsTheTextbookSineForOneSecondFromFullAmplitude) {
    SineGenerator sine(440.0f);
    std::vector<float> samples;
    for (int block = 0; block < 100; ++block) { // blocks join without a seam
        const std::vector<float> b = run(sine, 480);
        samples.insert(samples.end(), b.begin(), b.end());
    }
    EXPECT_EQ(samples[0], 0.0f);
    // The tolerance leaves room for the drift of a phase summed in float. A fade-in would still be
    // caught early: at sample 27, near the first peak, a fade over 4800 samples would give about
    // 0.006 instead of nearly 1.
    for (unsigned n = 0; n < kGeneratorRate; ++n)
        ASSERT_NEAR(samples[n], std::sin(kTwoPi * 440.0 * n / kGeneratorRate), 2e-3) << n;
}

TEST(Generator, PhaseBelowTheRateIsBitIdenticalToTheSingleSubtractionRule) {
    // At 47999 Hz the increment is just short of a full turn, so after the first step each further
    // one needs the subtraction.
    for (float frequency : {0.0f, 1.0f, 440.0f, 1000.0f, 12345.6f, 23999.0f, 47999.0f}) {
        PhaseProbe probe(frequency);
        const std::vector<float> phases = run(probe, 20000);
        const std::vector<float> expected = referencePhases(frequency, 20000);
        for (size_t i = 0; i < phases.size(); ++i)
            ASSERT_EQ(phases[i], expected[i]) << frequency << " Hz, sample " << i;
    }
}

TEST(Generator, PhaseStaysInOneTurnAboveTheRateAndBelowZero) {
    // 48000 Hz advances by a whole turn per sample, 1e9 Hz by about 20833 turns, and the negative
    // values run the phase backwards. A single subtraction cannot bring all of these into range,
    // so only the bounds are checked.
    for (float frequency : {48000.0f, 100000.0f, 1e9f, -440.0f, -100000.0f}) {
        PhaseProbe probe(frequency);
        for (float phase : run(probe, 5000)) {
            ASSERT_GE(phase, 0.0f) << frequency;
            // The float nearest to 2π, about 6.2831855, is larger than 2π itself, so a phase
            // rounded up to it counts as out of range.
            ASSERT_LT(static_cast<double>(phase), kTwoPi) << frequency;
        }
        TriangleGenerator triangle(frequency);
        for (float v : run(triangle, 5000)) {
            ASSERT_GE(v, -1.0f) << frequency;
            ASSERT_LE(v, 1.0f) << frequency;
        }
    }
    // A frequency that is not a number leaves no trace in the phase.
    PhaseProbe probe(std::nanf(""));
    // A NaN added to the phase would stay in every later sum, and NaN never equals 0, so a single
    // leak fails the check.
    for (float phase : run(probe, 16))
        ASSERT_EQ(phase, 0.0f);
}

TEST(Generator, ImpulseFiresFirstAndThenOncePerPeriod) {
    ImpulseGenerator impulse(1000.0f);
    const std::vector<float> samples = run(impulse, kGeneratorRate);
    std::vector<unsigned> at;
    for (unsigned i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i] == 0.0f || samples[i] == 1.0f) << i;
        if (samples[i] == 1.0f)
            at.push_back(i);
    }
    // One second holds 1000 periods of 48 samples. Rounding in the phase can shift a wrap by a
    // sample, hence a lower bound here and a spacing of 48 ± 1 below.
    ASSERT_GE(at.size(), 1000u);
    EXPECT_EQ(at[0], 0u);
    const std::vector<float> phases = referencePhases(1000.0f, kGeneratorRate);
    // With a positive frequency the phase falls only where it wraps, so a value smaller than its
    // predecessor marks a new period. The loop starts at 1 because the impulse at sample 0 has no
    // predecessor to read.
    for (size_t k = 1; k < at.size(); ++k) {
        EXPECT_LT(phases[at[k]], phases[at[k] - 1]) << "impulse where the phase wraps, at " << at[k];
        EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), 48.0, 1.0) << k;
    }
}

TEST(Generator, SquareDutyCycleIsClampedToOnePeriod) {
    SquareGenerator square(1000.0f);
    square.setDutyCycle(1.5f);
    EXPECT_EQ(square.getDutyCycle(), 1.0f);
    // Ten periods, so the samples just before each wrap are covered too: a full duty cycle leaves
    // no low part.
    for (float v : run(square, 480))
        ASSERT_EQ(v, 1.0f);

    SquareGenerator low(1000.0f);
    low.setDutyCycle(-0.2f);
    EXPECT_EQ(low.getDutyCycle(), 0.0f);
    const std::vector<float> samples = run(low, 480);
    EXPECT_EQ(samples[0], 1.0f) << "phase exactly 0";
    const std::vector<float> phases = referencePhases(1000.0f, 480);
    // At duty cycle 0 only a phase of exactly 0 is high. Rounding might let a later wrap land on
    // 0, so +1 is accepted there and nowhere else.
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] != -1.0f) {
            EXPECT_EQ(phases[i], 0.0f) << i;
        }
    }
}

TEST(Generator, SixteenBitFormsWriteFullScaleAsPlusMinus32767) {
    SquareGenerator square(1000.0f);
    std::vector<short> samples(96);
    square.generate(samples.data(), 96, kGeneratorRate);
    EXPECT_EQ(samples[0], 32767);
    // Sample 30 lies past the jump at sample 24, in the low half of the period. The scale is 32767
    // for both signs, so -32768 does not occur.
    EXPECT_EQ(samples[30], -32767);
    for (short s : samples)
        ASSERT_TRUE(s == 32767 || s == -32767) << s;

    // The buffer form converts the same way and repeats the value across channels.
    SquareGenerator twin(1000.0f);
    // Frame f sits at 2f and 2f + 1. A second generator is used so that both streams start from
    // phase 0.
    std::vector<short> interleaved(2 * 96);
    AudioBuffer<short> buffer(2, 96, kGeneratorRate, interleaved.data());
    twin.generate(buffer);
    for (unsigned f = 0; f < 96; ++f) {
        ASSERT_EQ(interleaved[2 * f], samples[f]) << f;
        ASSERT_EQ(interleaved[2 * f + 1], samples[f]) << f;
    }
}

TEST(Generator, AmplitudeChangeGlidesLinearlyOver100Milliseconds) {
    SquareGenerator constant(1000.0f); // +1 everywhere: the output is the glide factor itself
    constant.setDutyCycle(1.0f);
    run(constant, 100);
    constant.setAmplitude(0.5f);
    // The getter answers the target at once, while the output still starts at 1.0 and needs 4800
    // samples to reach it.
    EXPECT_EQ(constant.getAmplitude(), 0.5f);
    std::vector<float> factors;
    // 12 x 512 = 6144 samples. The glide ends at 4800 = 9 x 512 + 192, inside the tenth block, so
    // it has to carry on across block borders.
    for (int block = 0; block < 12; ++block) {
        const std::vector<float> b = run(constant, 512);
        factors.insert(factors.end(), b.begin(), b.end());
    }
    for (unsigned i = 0; i < 4800; ++i)
        ASSERT_NEAR(factors[i], 1.0f - 0.5f * i / 4800.0f, 5e-5f) << i; // a float accumulation
    EXPECT_EQ(factors[0], 1.0f);
    // Exact from here on: whatever error the accumulation built up must be gone once the glide is
    // over.
    for (size_t i = 4800; i < factors.size(); ++i)
        ASSERT_EQ(factors[i], 0.5f) << i;
}

TEST(Generator, CopyKeepsKindAndPhaseAndFadesInFromSilence) {
    SquareGenerator original(1000.0f);
    original.setDutyCycle(1.0f);
    run(original, 10);
    SquareGenerator copy(original);
    EXPECT_EQ(copy.getType(), GeneratorType::Square);
    EXPECT_EQ(copy.getDutyCycle(), 1.0f);
    EXPECT_EQ(copy.getFrequency(), 1000.0f);
    // One sample more than the fade, so that index 4800, the first at full level, is included;
    // index 2400 is halfway, 2400 / 4800 = 0.5.
    const std::vector<float> samples = run(copy, 4801);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_NEAR(samples[2400], 0.5f, 1e-5f);
    EXPECT_EQ(samples[4800], 1.0f);

    SineGenerator sine(440.0f);
    run(sine, 100);
    SineGenerator sineCopy(sine);
    Generator& asBase = sineCopy;
    EXPECT_EQ(asBase.getType(), GeneratorType::Sine);
    // Both objects go on from the phase after 100 samples, the original at full level. Only the
    // second sample tells anything: the copy's first is 0 whatever its phase, its second has the
    // factor 1 / 4800.
    const std::vector<float> next = run(sine, 2);
    const std::vector<float> copied = run(sineCopy, 2);
    EXPECT_NE(next[1], 0.0f);
    EXPECT_NEAR(copied[1], next[1] / 4800.0f, 1e-6f) << "same phase, first step of the fade";
}

TEST(Generator, WhiteNoiseIsTheMinimalStandardSequenceScaledToPlusMinusOne) {
    // Seeds 0 and 2147483647 are both 0 modulo 2147483647, a state the multiplicative sequence
    // could never leave, so the standard engine starts from 1 instead. 4294967295 leaves a
    // remainder of 1 and gives that same sequence.
    for (uint32_t seed : {1u, 12345u, 2147483647u, 0u, 4294967295u}) {
        WhiteNoiseGenerator noise(seed);
        std::minstd_rand reference(seed);
        const std::vector<float> samples = run(noise, 10000);
        for (size_t i = 0; i < samples.size(); ++i) {
            // The engine yields 1 to 2147483646; subtracting 1 makes the range start at 0, and the
            // factor, 1 / 2^31, brings it to 0 to 1 before it is stretched to -1 to 1.
            const float unit = static_cast<float>(reference() - 1) * 4.656612873077393e-10f;
            ASSERT_EQ(samples[i], unit * 2.0f - 1.0f) << "seed " << seed << " sample " << i;
        }
    }
}

TEST(Generator, WhiteNoiseIsUniformInPlusMinusOne) {
    WhiteNoiseGenerator noise; // from the random device
    const std::vector<float> samples = run(noise, 200000);
    double sum = 0, squares = 0;
    for (float s : samples) {
        ASSERT_GE(s, -1.0f);
        // +1 itself is allowed, because the largest engine values round up to 2^31 when converted
        // to float.
        ASSERT_LE(s, 1.0f);
        sum += s;
        squares += double(s) * s;
    }
    const double mean = sum / samples.size();
    // The seed differs from run to run, so the limits are statistical: the mean of 200000 samples
    // has a standard error of about 0.0013, far below 0.01. The variance of a uniform value in
    // [-1, 1] is 2 x 2 / 12 = 1/3.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / samples.size() - mean * mean, 1.0 / 3.0, 0.01);

    WhiteNoiseGenerator other;
    EXPECT_NE(run(other, 4), std::vector<float>(samples.begin(), samples.begin() + 4))
        << "two generators draw separate seeds";
}
