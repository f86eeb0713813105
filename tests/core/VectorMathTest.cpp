#include <zentrova/core/VectorMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace zentrova::math {
namespace {

// Lengths around the vector widths and every offset within a 32-byte unit, so every alignment
// head, body and tail path runs.
constexpr std::size_t kLengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 64, 65, 1000};
constexpr std::size_t kOffsets[] = {0, 1, 2, 3, 4, 5, 6, 7};

std::vector<float> signal(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<float>((static_cast<int>(i * 7919) % 2001) - 1000) / 997.0f;
    return v;
}

// Every test runs twice: with the widest loops the processor has, and with the baseline ones that
// a processor without AVX2 runs.
class VectorMathLoops : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { VectorMath::useBaselineForTesting(GetParam()); }
    void TearDown() override { VectorMath::useBaselineForTesting(false); }
};

INSTANTIATE_TEST_SUITE_P(Loops, VectorMathLoops, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Baseline" : "Widest"; });

// Every vector form must match the plain one-sample-at-a-time rule bit for bit.
TEST_P(VectorMathLoops, ContiguousFormsEqualTheScalarRuleExactly) {
    for (std::size_t n : kLengths) {
        for (std::size_t offset : kOffsets) {
            const std::vector<float> source = signal(n + offset, 0.8f);
            const std::vector<float> base = signal(n + offset, -0.3f);
            const float* in = source.data() + offset;

            std::vector<float> product(base), sum(base), glided(base);
            VectorMath::multiply(in, product.data() + offset, 0.7071f, n);
            VectorMath::add(in, sum.data() + offset, n);
            VectorMath::glide(in, glided.data() + offset, 0.9f, -0.0003f, n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t k = i + offset;
                ASSERT_EQ(product[k], in[i] * 0.7071f) << n << "/" << i;
                ASSERT_EQ(sum[k], base[k] + in[i]) << n << "/" << i;
                ASSERT_EQ(glided[k], in[i] * (0.9f + static_cast<float>(i) * -0.0003f)) << n << "/" << i;
            }
            for (std::size_t i = 0; i < offset; ++i)
                ASSERT_EQ(product[i], base[i]) << "wrote before the start";
        }
    }
}

// Strided forms touch only their own channel of an interleaved block and agree with the
// contiguous form, so a planar and an interleaved block get the same factors.
TEST_P(VectorMathLoops, StridedFormsTouchOneChannelAndAgreeWithContiguous) {
    const std::size_t frames = 37;
    const std::vector<float> planar = signal(frames, 0.5f);
    std::vector<float> interleaved(frames * 3, 9.0f);
    for (std::size_t f = 0; f < frames; ++f)
        interleaved[f * 3 + 1] = planar[f];

    std::vector<float> expected(frames), out(interleaved);
    VectorMath::glide(planar.data(), expected.data(), 0.1f, 0.02f, frames);
    VectorMath::glide(interleaved.data() + 1, 3, out.data() + 1, 3, 0.1f, 0.02f, frames);
    for (std::size_t f = 0; f < frames; ++f) {
        ASSERT_EQ(out[f * 3 + 1], expected[f]);
        ASSERT_EQ(out[f * 3], 9.0f);
        ASSERT_EQ(out[f * 3 + 2], 9.0f);
    }

    VectorMath::multiply(planar.data(), expected.data(), -2.0f, frames);
    VectorMath::multiply(interleaved.data() + 1, 3, out.data() + 1, 3, -2.0f, frames);
    for (std::size_t f = 0; f < frames; ++f)
        ASSERT_EQ(out[f * 3 + 1], expected[f]);
}

// The pair form gives each of its two channels exactly what glide() gives one channel, whatever the
// length or alignment, in place or not.
TEST_P(VectorMathLoops, GlidePairEqualsGlideOnEachChannelExactly) {
    for (std::size_t n : kLengths) {
        for (std::size_t offset : kOffsets) {
            for (bool inPlace : {false, true}) {
                const std::vector<float> first = signal(n + offset, 0.8f);
                const std::vector<float> second = signal(n + offset, -0.6f);
                std::vector<float> out0 = inPlace ? first : signal(n + offset, 0.1f);
                std::vector<float> out1 = inPlace ? second : signal(n + offset, 0.2f);
                const std::vector<float> before0 = out0;
                const float* in0 = inPlace ? out0.data() + offset : first.data() + offset;
                const float* in1 = inPlace ? out1.data() + offset : second.data() + offset;
                VectorMath::glidePair(in0, in1, 1, out0.data() + offset, out1.data() + offset, 1, 0.9f, -0.0003f, n);
                for (std::size_t i = 0; i < n; ++i) {
                    const float factor = 0.9f + static_cast<float>(i) * -0.0003f;
                    ASSERT_EQ(out0[i + offset], first[i + offset] * factor) << n << "/" << i;
                    ASSERT_EQ(out1[i + offset], second[i + offset] * factor) << n << "/" << i;
                }
                for (std::size_t i = 0; i < offset; ++i)
                    ASSERT_EQ(out0[i], before0[i]) << "wrote before the start";
            }
        }
    }
}

// Two channels of an interleaved block: only those two are written, with the contiguous values.
TEST_P(VectorMathLoops, StridedGlidePairTouchesItsTwoChannelsAndAgreesWithContiguous) {
    const std::size_t frames = 37;
    const std::vector<float> a = signal(frames, 0.5f);
    const std::vector<float> b = signal(frames, -0.7f);
    std::vector<float> interleaved(frames * 3, 9.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        interleaved[f * 3] = a[f];
        interleaved[f * 3 + 2] = b[f];
    }
    std::vector<float> expectedA(frames), expectedB(frames), out(interleaved);
    VectorMath::glide(a.data(), expectedA.data(), 0.1f, 0.02f, frames);
    VectorMath::glide(b.data(), expectedB.data(), 0.1f, 0.02f, frames);
    VectorMath::glidePair(interleaved.data(), interleaved.data() + 2, 3, out.data(), out.data() + 2, 3, 0.1f,
                          0.02f, frames);
    for (std::size_t f = 0; f < frames; ++f) {
        ASSERT_EQ(out[f * 3], expectedA[f]);
        ASSERT_EQ(out[f * 3 + 1], 9.0f);
        ASSERT_EQ(out[f * 3 + 2], expectedB[f]);
    }
}

// Planar channels for the multi-channel forms: channel c starts c floats into its block, so the
// channels sit at every alignment; in place, each destination is its own source. `expected` starts
// as the destinations do, for a test to write what each form must leave there.
struct PlanarChannels {
    PlanarChannels(std::size_t channels, std::size_t n, bool inPlace) {
        for (std::size_t c = 0; c < channels; ++c) {
            in.push_back(signal(n + c, 0.5f + static_cast<float>(c)));
            out.push_back(inPlace ? in.back() : signal(n + c, -2.0f));
        }
        expected = out;
        for (std::size_t c = 0; c < channels; ++c) {
            sources.push_back((inPlace ? out[c] : in[c]).data() + c);
            destinations.push_back(out[c].data() + c);
        }
    }
    // A source sample as it was before the form ran.
    float input(std::size_t c, std::size_t i) const { return in[c][i + c]; }

    std::vector<std::vector<float>> in, out, expected;
    std::vector<const float*> sources;
    std::vector<float*> destinations;
};

// Every sample of every channel's block, the ones before the channel's start included, bit for bit
// and with its sign (so that -0 and +0 differ).
void expectSameBlocks(const PlanarChannels& p, const std::string& what) {
    for (std::size_t c = 0; c < p.out.size(); ++c)
        for (std::size_t i = 0; i < p.out[c].size(); ++i) {
            ASSERT_EQ(std::signbit(p.out[c][i]), std::signbit(p.expected[c][i])) << what << "/" << c << "/" << i;
            ASSERT_EQ(p.out[c][i], p.expected[c][i]) << what << "/" << c << "/" << i;
        }
}

// The multi-channel form picks its loop once; each channel must still be exactly multiply() of it,
// for every count of channels (none included), every length and in place.
TEST_P(VectorMathLoops, MultiplyChannelsEqualsMultiplyOnEachChannelExactly) {
    for (std::size_t channels : {0u, 1u, 2u, 3u, 5u}) {
        for (std::size_t n : kLengths) {
            for (const bool inPlace : {false, true}) {
                PlanarChannels p(channels, n, inPlace);
                for (std::size_t c = 0; c < channels; ++c)
                    VectorMath::multiply(p.in[c].data() + c, p.expected[c].data() + c, -0.37f, n);
                VectorMath::multiplyChannels(p.sources.data(), p.destinations.data(), channels, -0.37f, n);
                expectSameBlocks(p, std::to_string(channels) + "/" + std::to_string(n));
            }
        }
    }
}

// The multi-channel glide gives every channel the factors of the one-sample rule, bit for bit, for
// every count of channels (an odd one left after the pairs included), length, alignment and in
// place. A start of -0 with a falling step makes the first factor -0 + -0: a vector form that
// spreads the start by adding it to +0 would give +0 there, and the sample's sign would flip.
TEST_P(VectorMathLoops, GlideChannelsEqualsTheScalarRuleOnEachChannelExactly) {
    struct Factors {
        float start;
        float step;
    };
    for (const Factors factors : {Factors{0.9f, -0.0003f}, Factors{-0.0f, -0.001f}, Factors{0.25f, 0.0f}}) {
        for (std::size_t channels : {0u, 1u, 2u, 3u, 5u}) {
            for (std::size_t n : kLengths) {
                for (const bool inPlace : {false, true}) {
                    PlanarChannels p(channels, n, inPlace);
                    for (std::size_t c = 0; c < channels; ++c)
                        for (std::size_t i = 0; i < n; ++i)
                            p.expected[c][i + c] =
                                p.input(c, i) * (factors.start + static_cast<float>(i) * factors.step);
                    VectorMath::glideChannels(p.sources.data(), p.destinations.data(), channels, factors.start,
                                              factors.step, n);
                    expectSameBlocks(p, std::to_string(channels) + "/" + std::to_string(n));
                }
            }
        }
    }
}

// A sum of many sources must give the very samples of copying the first and adding the others one
// by one, whatever the count of sources left after the passes that take several at once, at any
// offset and alignment, and with the destination standing in for the first source.
TEST_P(VectorMathLoops, SumEqualsCopyThenAddInOrderExactly) {
    for (std::size_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 32u, 33u}) {
        for (std::size_t n : kLengths) {
            for (std::size_t offset : {0u, 3u}) {
                for (const bool intoFirst : {false, true}) {
                    std::vector<std::vector<float>> in;
                    std::vector<const float*> sources;
                    for (std::size_t k = 0; k < count; ++k)
                        in.push_back(signal(n + offset + k, 0.3f + 1.7f * static_cast<float>(k)));
                    std::vector<float> out = intoFirst ? in[0] : signal(n + offset, 9.0f);
                    for (std::size_t k = 0; k < count; ++k)
                        sources.push_back(k == 0 && intoFirst ? out.data() : in[k].data() + k);
                    std::vector<float> expected = out;
                    for (std::size_t i = 0; i < n; ++i) {
                        float value = sources[0][offset + i];
                        for (std::size_t k = 1; k < count; ++k)
                            value += sources[k][offset + i];
                        expected[offset + i] = value;
                    }
                    VectorMath::sum(sources.data(), count, offset, out.data() + offset, n);
                    for (std::size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], expected[i]) << count << "/" << n << "/" << offset << "/" << intoFirst
                                                       << "/" << i;
                }
            }
        }
    }
}

// A scaled sum must give the very samples of scaling every source into a buffer of its own and
// summing those: each product rounded before its add (a fused multiply-add would round once and
// differ), for every count of sources and every length around the runs of frames it takes at once.
TEST_P(VectorMathLoops, ScaledSumEqualsScalingApartThenSummingExactly) {
    const float factors[] = {0.1f, 1.0f, -0.7f, 0.0f, 1.3f, 0.02f, -2.5f, 0.33f};
    for (std::size_t count = 1; count <= 33; ++count) {
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 63u, 64u, 65u, 256u, 1000u}) {
            for (std::size_t offset : {0u, 3u}) {
                for (const bool intoFirst : {false, true}) {
                    std::vector<std::vector<float>> in;
                    std::vector<const float*> sources;
                    std::vector<float> scales;
                    for (std::size_t k = 0; k < count; ++k) {
                        in.push_back(signal(n + offset + k, 0.3f + 1.7f * static_cast<float>(k)));
                        scales.push_back(factors[k % 8] + 0.01f * static_cast<float>(k));
                    }
                    std::vector<float> out = intoFirst ? in[0] : signal(n + offset, 9.0f);
                    for (std::size_t k = 0; k < count; ++k)
                        sources.push_back(k == 0 && intoFirst ? out.data() : in[k].data() + k);
                    std::vector<std::vector<float>> scaled(count, std::vector<float>(n + offset));
                    for (std::size_t k = 0; k < count; ++k)
                        VectorMath::multiply(sources[k], scaled[k].data(), scales[k], n + offset);
                    std::vector<float> expected = out;
                    for (std::size_t i = 0; i < n; ++i) {
                        float value = scaled[0][offset + i];
                        for (std::size_t k = 1; k < count; ++k)
                            value += scaled[k][offset + i];
                        expected[offset + i] = value;
                    }
                    VectorMath::scaledSum(sources.data(), scales.data(), count, offset, out.data() + offset, n);
                    for (std::size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], expected[i]) << count << "/" << n << "/" << offset << "/" << intoFirst
                                                       << "/" << i;
                }
            }
        }
    }
}

TEST_P(VectorMathLoops, AddScaledEqualsMultiplyThenAddOnItsChannelOnly) {
    for (std::size_t n : kLengths) {
        for (const std::size_t stride : {1u, 2u, 3u}) {
            const std::vector<float> in = signal(n * stride + 1, 0.8f);
            std::vector<float> out = signal(n * stride + 1, 3.0f);
            std::vector<float> expected = out;
            std::vector<float> product(n * stride + 1);
            VectorMath::multiply(in.data(), product.data(), 0.37f, in.size());
            for (std::size_t i = 0; i < n; ++i)
                expected[i * stride] += product[i * stride];
            VectorMath::addScaled(in.data(), stride, out.data(), stride, 0.37f, n);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], expected[i]) << n << "/" << stride << "/" << i;
        }
    }
}

TEST_P(VectorMathLoops, InPlaceIsFine) {
    std::vector<float> v = signal(100, 1.0f);
    const std::vector<float> original = v;
    VectorMath::multiply(v.data(), v.data(), 0.5f, v.size());
    VectorMath::add(original.data(), v.data(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], original[i] * 0.5f + original[i]);
}

} // namespace
} // namespace zentrova::math
