#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zentrova {

// What an object knows of its values' sizes without reading them. A control server reads a value
// on its network thread only when its object says here that it is small, and refuses a read whose
// value would not fit what it may hold to send before a byte of it is copied: a peer may have made
// a text megabytes long, and reading it costs a copy of it. An object that does not implement this
// has every value read the long way, its size found once it is read.
//
// Implemented beside ZentrovaObject by the objects that answer such reads (the SDK's root, a fader);
// asked on the thread that calls their getValue.
class KnownValueSizes {
public:
    virtual ~KnownValueSizes() = default;

    // The size of the value reading `key` answers: a text's bytes, 0 for a number, a flag or a
    // refusal (a key the object answers with an error); nothing when it is not known without
    // reading it (a list, a map, a value a getter makes). An object that answers a key in
    // getValue answers it here too, or not at all.
    virtual std::optional<std::size_t> valueSize(const std::string& key) const = 0;
};

} // namespace zentrova
