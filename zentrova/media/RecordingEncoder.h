#pragma once

#include <zentrova/media/Codec.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zentrova {

class TemporaryRecording;

// Turns a recorder's closed temporary recording into its final file: encoded in the codec at the
// recording rate and written at the path (asset paths resolved by the caller) as an output file
// that appears under its name only when whole (see ZentrovaRuntime::createOutputFile).
//
// The recording is read back, encoded and written a piece at a time (about a megabyte of samples),
// so neither the memory held nor the time to notice a cancel grows with its length. MP3 and Ogg
// files are mono, of the first channel, as AudioEncoder makes them, and hold the same bytes.
//
// Control thread (the thread that stops the recorder); stateless.
class RecordingEncoder {
public:
    RecordingEncoder() = delete;

    // True when the file is in place, with every frame of the recording. False, logged
    // "[RecorderNode] Could not save output file." where the file could not be written, when the
    // recording holds no frame, the codec has no encoder (APPLE) or the recording is too long for a
    // WAV file (its sizes are 32-bit; MP3 and Ogg files take any length). `cancel`, when given, is looked
    // at before every piece: once set, the save ends without a file (and without that message).
    static bool save(const TemporaryRecording& recording, const std::string& path, Codec codec, uint32_t sampleRate,
                     const std::atomic<bool>* cancel = nullptr);

private:
    static bool saveWav(const TemporaryRecording& recording, const std::string& path, uint32_t sampleRate,
                        const std::atomic<bool>* cancel);
    static bool saveEncoded(const TemporaryRecording& recording, const std::string& path, Codec codec,
                            uint32_t sampleRate, const std::atomic<bool>* cancel);
};

} // namespace zentrova
