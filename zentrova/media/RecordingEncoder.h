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
// The recording is read back a piece at a time (about a megabyte of samples) and handed to a
// RecordingFileWriter, the writer of a render's outputs, so neither the memory held nor the time
// to notice a cancel grows with its length, and a take holds the bytes a render of the same audio
// would. MP3 and Ogg files are mono, of the first channel, as AudioEncoder makes them, and hold
// the same bytes.
//
// Control thread (the thread that stops the recorder); stateless.
class RecordingEncoder {
public:
    RecordingEncoder() = delete;

    // True when the file is in place, with every frame of the recording. False where the file
    // could not be written, when the recording holds no frame or the codec has no encoder (APPLE);
    // `failure`, when given, then receives why, in a few words and the system's where it gave them
    // ("No space left on device"). Nothing is logged: the caller says it once, with its context.
    // `cancel`, when given, is looked at before every piece: once set, the save ends without a file.
    static bool save(const TemporaryRecording& recording, const std::string& path, Codec codec, uint32_t sampleRate,
                     const std::atomic<bool>* cancel = nullptr, std::string* failure = nullptr);

private:
    static bool write(const TemporaryRecording& recording, const std::string& path, Codec codec, uint32_t sampleRate,
                      const std::atomic<bool>* cancel, std::string& failure);
};

} // namespace zentrova
