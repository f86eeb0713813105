/*
 * Opens each library with dlopen and looks functions up in it with dlsym. entryPoint goes through
 * load itself, so no call has to come before another. A handle once set is not closed or reset
 * here, which keeps the addresses handed out valid until the process ends. load reports a failure
 * to its caller, while entryPoint can only exit.
 */
#include "zentrova/LazyLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace zentrova::host {

bool LazyLibrary::load(std::string& error) {
    if (handle_.load(std::memory_order_acquire) != nullptr)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have loaded it while this one waited for the lock. Relaxed is enough, as
    // the handle is stored only under the same mutex.
    if (handle_.load(std::memory_order_relaxed) != nullptr)
        return true;
    // Bound as it is called, as the loader would have bound it at start-up; kept to itself, so
    // that no other library's name lookups meet its symbols.
    void* handle = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once it has returned it, so it is called once and the result
        // kept.
        const char* reason = ::dlerror();
        error = std::string("cannot load ") + soname_ + ", which " + purpose_ + " need: " +
                (reason != nullptr ? reason : "not found");
        // The handle stays null, so a later call tries again.
        return false;
    }
    // Pairs with the acquire loads that read the handle without the lock.
    handle_.store(handle, std::memory_order_release);
    return true;
}

namespace {

[[noreturn]] void endWith(const std::string& line) {
    const std::string text = "zentrova: " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    // The process cannot go on, and nothing it holds may be trusted to clean up around a
    // function that is not there.
    std::_Exit(2);
}

} // namespace

void* LazyLibrary::entryPoint(const char* name) {
    std::string error;
    if (!load(error))
        endWith(error);
    ::dlerror();
    void* function = ::dlsym(handle_.load(std::memory_order_acquire), name);
    if (function == nullptr)
        endWith(std::string(soname_) + " has no function " + name + " (an older version than this program needs)");
    return function;
}

// In each of these accessors the static is made on the first call, safely across threads, and
// loads nothing by itself.
LazyLibrary& LazyLibrary::sndfile() {
    static LazyLibrary library("libsndfile.so.1", "audio files");
    return library;
}

LazyLibrary& LazyLibrary::vorbis() {
    static LazyLibrary library("libvorbis.so.0", "Ogg Vorbis files");
    return library;
}

LazyLibrary& LazyLibrary::vorbisenc() {
    static LazyLibrary library("libvorbisenc.so.2", "Ogg Vorbis files");
    return library;
}

LazyLibrary& LazyLibrary::vorbisfile() {
    static LazyLibrary library("libvorbisfile.so.3", "Ogg Vorbis files");
    return library;
}

LazyLibrary& LazyLibrary::ogg() {
    static LazyLibrary library("libogg.so.0", "Ogg Vorbis files");
    return library;
}

LazyLibrary& LazyLibrary::mp3lame() {
    static LazyLibrary library("libmp3lame.so.0", "MP3 files");
    return library;
}

LazyLibrary& LazyLibrary::mpg123() {
    static LazyLibrary library("libmpg123.so.0", "MP3 files");
    return library;
}

LazyLibrary& LazyLibrary::samplerate() {
    static LazyLibrary library("libsamplerate.so.0", "sample rate conversions");
    return library;
}

LazyLibrary& LazyLibrary::ssl() {
    static LazyLibrary library("libssl.so.3", "TLS connections");
    return library;
}

LazyLibrary& LazyLibrary::crypto() {
    static LazyLibrary library("libcrypto.so.3", "TLS connections and WebSocket handshakes");
    return library;
}

bool LazyLibrary::loadCodecs(std::string& error) {
    // Stops at the first failure; libraries loaded before it stay loaded, and a repeated call
    // passes over them.
    for (LazyLibrary* library : {&sndfile(), &vorbis(), &vorbisenc(), &vorbisfile(), &ogg(), &mp3lame(), &mpg123(),
                                  &samplerate()})
        if (!library->load(error))
            return false;
    return true;
}

bool LazyLibrary::loadOpenSsl(std::string& error) {
    // libssl depends on libcrypto. Loading crypto first sets its own handle, the one
    // CONF_modules_unload tests, and lets the error name libcrypto when that is what is missing.
    return crypto().load(error) && ssl().load(error);
}

} // namespace zentrova::host
