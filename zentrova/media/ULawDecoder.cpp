/*
 * Turns a u-law byte buffer into floats: empty input, or input over the decoded-sample limit, is
 * refused before the output is touched; otherwise the output is sized once and filled in place.
 */
#include <zentrova/media/ULawDecoder.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/SampleConversion.h>

#include <algorithm>
#include <limits>
#include <string>

namespace zentrova {

bool ULawDecoder::decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples) {
    if (bytes.empty())
        return false;
    // One sample per byte.
    if (!ResourceLimits::admitsDecodedSamples(bytes.size()))
        return false;
    try {
        samples.resize(bytes.size());
        // The conversion counts in 32 bits; walk larger inputs in pieces.
        constexpr size_t kPiece = std::numeric_limits<unsigned>::max() / 2;
        // With 32-bit unsigned, 3000000000 bytes take two passes: 2147483647, then the remaining
        // 852516353.
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            const size_t n = std::min(kPiece, bytes.size() - at);
            conversion::ulawToLinear(bytes.data() + at, samples.data() + at, static_cast<unsigned>(n));
        }
        return true;
    } catch (const std::exception& e) {
        // When the resize throws, samples still holds what the caller passed in.
        Logger::error(std::string("[ULawDecoder] Could not decode u-law data: ") + e.what());
        return false;
    }
}

} // namespace zentrova
