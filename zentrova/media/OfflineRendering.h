#pragma once

#include <zentrova/core/BufferAllocator.h>

namespace zentrova {

// What a player and its sources are built for. RealTime: an audio thread that must never wait or
// fault plays them, so their storage is written when it is made. Offline: a thread that renders
// offline plays them, so their storage's pages are left to first use (a render touches only what
// it uses).
enum class Playback { RealTime, Offline };

// The paging of the storage a player or source built for `playback` makes (see Playback).
inline buffer::Paging pagingFor(Playback playback) noexcept {
    return playback == Playback::Offline ? buffer::Paging::OnFirstUse : buffer::Paging::Touched;
}

// Whether the calling thread renders a graph offline: as fast as it can, with nothing in the
// process waiting on it in real time. Media sources that normally never wait (a streamed file
// whose reader thread is behind delivers what it has, and the gap is heard) instead wait for their
// material on such a thread, because there a gap would be written into the output for good.
//
// The mark is the calling thread's own; a Scope sets it for its lifetime and restores what was
// there before, so scopes nest.
class OfflineRendering {
public:
    class Scope {
    public:
        Scope() noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool previous_;
    };

    // Audio thread safe: reads a thread-local flag.
    static bool onThisThread() noexcept;
    // What a player or source built on the calling thread is for: Offline while this thread renders
    // offline, RealTime otherwise. A renderer that marks its thread then builds its players for the
    // same, without saying so twice.
    static Playback playback() noexcept { return onThisThread() ? Playback::Offline : Playback::RealTime; }
};

} // namespace zentrova
