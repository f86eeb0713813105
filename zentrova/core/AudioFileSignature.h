#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentrova {

// What a file holds, told by its first bytes rather than its name: the decoders refuse a file
// whose content is another format than the one its name or codec asks for, and say which it is.
class AudioFileSignature {
public:
    // Bytes enough to tell every format named here.
    static constexpr size_t kHeadBytes = 12;

    // "WAV", "Ogg", "FLAC", "AIFF" or "MP3" (an ID3v2 tag or an MPEG audio frame header at the
    // start); empty when the bytes begin none of them (text, noise, a truncated file).
    static std::string formatOf(const uint8_t* head, size_t size);
    // Why a file beginning with these bytes is no `wanted` file ("WAV", "MP3", "Ogg"), in the words
    // every decoder refuses it with: "The file is empty", "The file holds WAV audio, not MP3".
    // Empty when the bytes begin `wanted` or no format named here (the decoder then decides).
    static std::string mismatch(const uint8_t* head, size_t size, const std::string& wanted);
    // The same for the file at path, and for a WAV file whose "fmt " chunk names MPEG audio (below);
    // empty when it cannot be read (a FIFO included).
    static std::string mismatchOfFile(const std::string& path, const std::string& wanted);
    // Why a WAV file is refused although it begins as one (after any ID3v2 tags, as libsndfile
    // skips them): its "fmt " chunk names MPEG audio, which libsndfile would hand to a libmpg123 of
    // its own that prints to the terminal and cannot be told not to. Empty when no "fmt " chunk
    // names MPEG. From bytes in memory, or from the open descriptor.
    static std::string foreignWavCodec(const uint8_t* bytes, size_t size);
    static std::string foreignWavCodecOfDescriptor(int descriptor);
    // Whether libsndfile would take the file open at descriptor for bare MPEG audio: an MPEG audio
    // frame header at its start or right after its ID3v2 tags. False when it cannot be read at an
    // offset (a FIFO).
    static bool isBareMpegOfDescriptor(int descriptor);
    // Why the file open at descriptor is not handed to libsndfile at all: it holds MPEG audio, bare
    // (any frame sync or ID3 tag at the start, as libsndfile takes it for MPEG) or in a WAV file.
    // Empty for any other content, and when the descriptor cannot be read at an offset (a FIFO).
    static std::string mpegOfDescriptor(int descriptor);

    // How far a stream is read ahead for mpegOfStream.
    static constexpr size_t kStreamHeadBytes = size_t(1) << 20;
    // The same for a stream that can be read only once (a FIFO): its first bytes are read through
    // `read` (which answers how many it gave, 0 at the end) into `head`, as far as a WAV file's
    // header goes, up to its "data" chunk, where libsndfile begins a stream's samples; whoever reads
    // the stream afterwards takes `head` first. Also refused: a header that does not end within
    // kStreamHeadBytes, which could not be looked at whole.
    static std::string mpegOfStream(const std::function<size_t(uint8_t*, size_t)>& read, std::vector<uint8_t>& head);
};

} // namespace zentrova
