#pragma once

// A shared library the host loads when a command first needs it, not when the program starts.
//
// Most commands touch neither the codecs nor OpenSSL (`--version`, `types`), and a short render
// touches only the codecs, yet loading all of them with the program (mapping each, binding
// OpenSSL's thousands of symbols at once) cost more than the rest of such a command. The host
// therefore defines the entry points it calls itself (LazyEntryPoints.cpp): the first call of one
// loads its library by the name the system installs it under and finds the real function there.
// The library and users of its CMake package link these libraries as usual; only the host, which
// carries those definitions, leaves them out of its start-up.

#include <atomic>
#include <mutex>
#include <string>

namespace zentrova::host {

class LazyLibrary {
public:
    // soname: the file the system's loader finds ("libsndfile.so.1"); purpose: what it is for,
    // as a user would say it in an error ("audio files").
    LazyLibrary(const char* soname, const char* purpose) : soname_(soname), purpose_(purpose) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library unless it is loaded; false with one line naming it and why not.
    bool load(std::string& error);

    // The real function of that name. A library or function the system cannot give ends the
    // process with one line naming it and exit status 2: the caller has no way to go on without
    // it. Commands that may need a library load it when they start, so this is the last resort
    // for the rare path that was not foreseen.
    void* entryPoint(const char* name);

    bool loaded() const { return handle_.load(std::memory_order_acquire) != nullptr; }
    const char* soname() const { return soname_; }

    // The codec and resampling libraries: audio files, MP3 (LAME encodes, libmpg123 decodes) and
    // Ogg, and rate conversion.
    static LazyLibrary& sndfile();
    static LazyLibrary& vorbis();
    static LazyLibrary& vorbisenc();
    static LazyLibrary& vorbisfile();
    static LazyLibrary& ogg();
    static LazyLibrary& mp3lame();
    static LazyLibrary& mpg123();
    static LazyLibrary& samplerate();
    // TLS, hashes and random numbers.
    static LazyLibrary& ssl();
    static LazyLibrary& crypto();

    // Loads every codec library, or says in one line which one is missing.
    static bool loadCodecs(std::string& error);
    // Loads OpenSSL, or says in one line what is missing.
    static bool loadOpenSsl(std::string& error);

private:
    const char* soname_;
    const char* purpose_;
    std::mutex mutex_;
    std::atomic<void*> handle_{nullptr};
};

} // namespace zentrova::host
