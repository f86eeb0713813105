#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// Diagnostic comparison of two recordings sample by sample, for checking rendered files against
// reference files. Stateless; any thread but the audio thread.

// True when count is 0 or every pair matches: floats within 1.1920929e-7, 16-bit samples equal.
// T = float or short.
template <typename T>
bool compareBuffers(const T* a, const T* b, unsigned count);

// True when both are identical; otherwise, with at least 48000 samples in the shorter one, true when
// at most 1 % of its samples before the last 48000 differ by more than 0.001 (logged at error level
// as a summary line). Rates and channel counts are accepted and not compared.
bool compareAudioData(const std::vector<float>& a, unsigned sampleRateA, unsigned channelsA,
                      const std::vector<float>& b, unsigned sampleRateB, unsigned channelsB);

// compareAudioData of the two decoded WAV images; false when either does not decode.
bool compareWavData(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// compareWavData of the two files' bytes.
bool compareWavFiles(const std::string& pathA, const std::string& pathB);

} // namespace zentrova
