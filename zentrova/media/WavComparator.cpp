#include <zentrova/media/WavComparator.h>

#include <zentrova/core/FileReader.h>
#include <zentrova/core/Logger.h>
#include <zentrova/media/WavDecoder.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace zentrova {

namespace {
// The tail of the shorter recording left out of the comparison: renders may differ in length by
// up to a second's worth of samples at 48 kHz.
constexpr size_t kIgnoredTail = 48000;

// How far apart two samples are. A NaN against a number is as far as it gets (a file full of NaN
// must not match anything); two NaN are the same sample, as are two equal infinities.
float sampleDistance(float a, float b) {
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0.0f;
    const float diff = std::fabs(a - b);
    return std::isnan(diff) ? std::numeric_limits<float>::infinity() : diff;
}
} // namespace

template <typename T>
bool compareBuffers(const T* a, const T* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, float>) {
            if (!(std::fabs(a[i] - b[i]) <= 1.1920929e-7f))
                return false;
        } else if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

template bool compareBuffers<float>(const float*, const float*, unsigned);
template bool compareBuffers<short>(const short*, const short*, unsigned);

bool compareAudioData(const std::vector<float>& a, unsigned, unsigned, const std::vector<float>& b, unsigned,
                      unsigned) {
    if (a == b)
        return true;
    if (a.empty() || b.empty())
        return false;
    const size_t n = std::min(a.size(), b.size());
    if (n < kIgnoredTail)
        return false;
    Logger::debugStream << "samples not matched size1: " << a.size() << " size2: " << b.size();

    const size_t m = n - kIgnoredTail;
    size_t different = 0;
    float maxDiff = -1.0f;
    long long firstDiff = -1, lastDiff = -1;
    for (size_t i = 0; i < m; ++i) {
        const float diff = sampleDistance(a[i], b[i]);
        if (diff > 0.001f) {
            ++different;
            maxDiff = std::max(maxDiff, diff);
            if (firstDiff < 0)
                firstDiff = static_cast<long long>(i);
            lastDiff = static_cast<long long>(i);
        }
    }
    const bool fail = double(different) > double(m) * 0.01;
    // With nothing left to compare the share of differing samples is 0, not a division by zero.
    const int percent = m == 0 ? 0 : static_cast<int>(float(different) / float(m) * 100.0f);
    Logger::errorStream << different << " values different" << ", " << percent << "%, maxDiff: " << maxDiff
                        << ", firstDiff: " << firstDiff << ", lastDiff: " << lastDiff << ", fail: " << (fail ? 1 : 0);
    return !fail;
}

bool compareWavData(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<float> samplesA, samplesB;
    unsigned rateA = 0, channelsA = 0, rateB = 0, channelsB = 0;
    if (!WavDecoder::decode(a, samplesA, rateA, channelsA) || !WavDecoder::decode(b, samplesB, rateB, channelsB))
        return false;
    return compareAudioData(samplesA, rateA, channelsA, samplesB, rateB, channelsB);
}

bool compareWavFiles(const std::string& pathA, const std::string& pathB) {
    Logger::debug("[WavComparator] Comparing wav files: \n\t - " + pathA + "\n\t - " + pathB);
    return compareWavData(FileReader::read(pathA), FileReader::read(pathB));
}

} // namespace zentrova
