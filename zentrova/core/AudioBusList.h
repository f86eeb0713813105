#pragma once

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>

namespace zentrova {

// An ordered list of buses through which a node receives all its inputs or outputs. The count is
// fixed when a concrete list is built; buses are writable through a const list.
class AudioBusList {
public:
    virtual ~AudioBusList() = default;

    // Overwrites the list's own format list with every bus's current format and returns it.
    // Writing to the result changes no bus; the next call overwrites it.
    virtual AudioBusFormatList& getFormat() noexcept = 0;
    virtual unsigned getNumberOfBuses() const noexcept = 0;
    // index must be below getNumberOfBuses().
    virtual AudioBus& getBus(unsigned index) const noexcept = 0;
    // The buses side by side (getNumberOfBuses() of them), for a reader that walks every bus of a
    // long list without a call per bus; null for a list that does not keep them so.
    virtual AudioBus* getBuses() const noexcept { return nullptr; }

    // Bus i copies bus i of other (see AudioBus::copyFrom). A bus of this list beyond other's
    // count is treated as fed by an unconnected bus: it is zero-filled.
    void copyFrom(const AudioBusList& other) const noexcept;
    // Zero-fills every connected bus.
    void clear() const noexcept;

protected:
    AudioBusList() = default;
    AudioBusList(const AudioBusList&) = default;
    AudioBusList& operator=(const AudioBusList&) = default;

    // Every list's getFormat: entry i of `formats` becomes bus i's current format. A concrete list
    // fixes its buses' and its formats' counts together, so `buses` holds as many as `formats`. A
    // template on the list's own (final) format type, so that its accessors are called directly.
    template <typename Formats>
    static Formats& refreshFormats(const AudioBus* buses, Formats& formats) noexcept {
        for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i)
            formats.getBusFormat(i) = buses[i].getFormat();
        return formats;
    }
};

} // namespace zentrova
