/*
 * Implements the list-wide format operations through the virtual count and entry accessors alone,
 * so a concrete list supplies little more than its storage. Matching runs in two passes: the first
 * finds a reference format and rejects conflicts without writing, the second copies the reference
 * over the entries. That order is what leaves the lists untouched on a conflict.
 */
#include <zentrova/core/AudioBusFormatList.h>

#include <algorithm>

namespace zentrova {

AudioBusFormatList& AudioBusFormatList::operator=(const AudioBusFormatList&) noexcept {
    return *this;
}

void AudioBusFormatList::copyEntriesFrom(const AudioBusFormatList& other) noexcept {
    if (this == &other) {
        return;
    }
    // The shorter list sets the limit: copying two entries into a list of four leaves its last two
    // as they were.
    const unsigned count = std::min(getNumberOfBuses(), other.getNumberOfBuses());
    for (unsigned i = 0; i < count; ++i) {
        getBusFormat(i) = other.getBusFormat(i);
    }
}

void AudioBusFormatList::reset() const noexcept {
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        getBusFormat(i).reset();
    }
}

bool AudioBusFormatList::isSet() const noexcept {
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        if (!getBusFormat(i).isSet()) {
            return false;
        }
    }
    return true;
}

bool AudioBusFormatList::isPartlySet() const noexcept {
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        if (getBusFormat(i).isSet()) {
            return true;
        }
    }
    return false;
}

bool AudioBusFormatList::operator==(const AudioBusFormatList& other) const noexcept {
    if (getNumberOfBuses() != other.getNumberOfBuses()) {
        return false;
    }
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        if (getBusFormat(i) != other.getBusFormat(i)) {
            return false;
        }
    }
    return true;
}

std::string AudioBusFormatList::toString() const {
    std::string text = "[";
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        if (i != 0) {
            text += ", ";
        }
        text += getBusFormat(i).toString();
    }
    return text + "]";
}

namespace {

// Finds the first set format over the lists in order; false when a later set one differs.
bool findReference(const AudioBusFormatList* const* lists, unsigned count, const AudioBusFormat*& reference) {
    reference = nullptr;
    for (unsigned l = 0; l < count; ++l) {
        for (unsigned i = 0; i < lists[l]->getNumberOfBuses(); ++i) {
            const AudioBusFormat& format = lists[l]->getBusFormat(i);
            // A partly set entry is skipped too, so it never causes a conflict and is later
            // overwritten whole.
            if (!format.isSet()) {
                continue;
            }
            if (reference == nullptr) {
                reference = &format;
            } else if (format != *reference) {
                return false;
            }
        }
    }
    return true;
}

// Takes the reference by value, since the one-list overload passes an entry of the very list being
// written.
void fill(const AudioBusFormatList& list, AudioBusFormat reference) {
    for (unsigned i = 0; i < list.getNumberOfBuses(); ++i) {
        list.getBusFormat(i) = reference;
    }
}

} // namespace

bool AudioBusFormatList::matchBusFormats(const AudioBusFormatList& list) noexcept {
    const AudioBusFormatList* lists[] = {&list};
    const AudioBusFormat* reference = nullptr;
    if (!findReference(lists, 1, reference)) {
        return false;
    }
    // With nothing set there is no format to spread, and the list still counts as matched.
    if (reference != nullptr) {
        fill(list, *reference);
    }
    return true;
}

bool AudioBusFormatList::matchBusFormats(const AudioBusFormatList& first,
                                         const AudioBusFormatList& second) noexcept {
    const AudioBusFormatList* lists[] = {&first, &second};
    const AudioBusFormat* reference = nullptr;
    // Unlike the one-list overload, a missing reference is a failure here.
    if (!findReference(lists, 2, reference) || reference == nullptr) {
        return false;
    }
    // Copied before either fill, because the pointer leads into one of the lists about to be
    // overwritten.
    const AudioBusFormat value = *reference;
    fill(first, value);
    fill(second, value);
    return true;
}

} // namespace zentrova
