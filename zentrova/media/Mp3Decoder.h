#pragma once

#include <cstdint>
#include <vector>

namespace zentrova {

// Decodes an MP3 stream held in memory (MPEG 1, 2 and 2.5) frame by frame, through the decoder
// Mp3FileDecoder feeds a file's pieces (MpegAudioDecoder), so both give the same samples.
//
// Stateless; any thread but the audio thread. Success is reported for any non-empty input that is
// not another format, as callers expect: undecodable data shows as no samples, a sample rate of 0,
// or a channel count left as it was. Data that begins as a WAV, Ogg, FLAC or AIFF file is refused
// (logged at error level, naming what it holds). No exception leaves decode().
class Mp3Decoder {
public:
    // Replaces samples with the decoded interleaved samples (16-bit divided by 32767). The channel
    // count is 2 when any frame is stereo (mono frames of such a stream then fill both channels),
    // 1 when all are mono, unchanged when none decodes; the rate is the one of the last frame
    // header seen, 0 when none was. An empty input answers false and changes nothing.
    static bool decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                       unsigned& numberOfChannels);
};

} // namespace zentrova
