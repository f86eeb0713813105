#pragma once

#include <zentrova/core/AudioBusFormat.h>

#include <string>

namespace zentrova {

// An ordered list of bus formats, one per bus of a node side, through which nodes negotiate.
// The count is fixed when a concrete list is built. Entries are writable through a const list:
// a node is handed the list and fills in the formats it can agree to.
class AudioBusFormatList {
public:
    virtual ~AudioBusFormatList() = default;

    virtual unsigned getNumberOfBuses() const noexcept = 0;
    // index must be below getNumberOfBuses().
    virtual AudioBusFormat& getBusFormat(unsigned index) const noexcept = 0;

    // Copies as many formats as this list holds from the other list's first entries, never more
    // than the other holds; this list keeps its own count. The base itself copies nothing.
    virtual AudioBusFormatList& operator=(const AudioBusFormatList& other) noexcept;

    void reset() const noexcept;
    // Every format set (true for an empty list).
    bool isSet() const noexcept;
    // At least one format set (false for an empty list).
    bool isPartlySet() const noexcept;
    // Same count and equal formats at every index.
    bool operator==(const AudioBusFormatList& other) const noexcept;
    bool operator!=(const AudioBusFormatList& other) const noexcept { return !(*this == other); }
    // "[" + each format's text joined by ", " + "]". Allocates: for logging.
    std::string toString() const;

    // Every set format must equal the first set one, else false and nothing changes; that format is
    // then copied onto every entry. True for an empty list or one without a set format.
    static bool matchBusFormats(const AudioBusFormatList& list) noexcept;
    // The same over the first list and then the second, with one reference format; false also when
    // no entry of either list is set.
    static bool matchBusFormats(const AudioBusFormatList& first, const AudioBusFormatList& second) noexcept;

protected:
    AudioBusFormatList() = default;
    AudioBusFormatList(const AudioBusFormatList&) = default;
    // Copies min(count) entries from other, keeping this list's count.
    void copyEntriesFrom(const AudioBusFormatList& other) noexcept;
};

} // namespace zentrova
