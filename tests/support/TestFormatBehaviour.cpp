/*
 * Holds the format rule that fixture nodes share: the behaviour is decided first, then the formats
 * are matched among themselves or against a preferred one.
 */
#include "TestFormatBehaviour.h"

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatList.h>

namespace zentrova::test {

bool applyFormatBehaviour(FormatBehaviour behaviour, const AudioBusFormat& preferred,
                          AudioBusFormatList& formats) {
    switch (behaviour) {
    case FormatBehaviour::Refuse:
        return false;
    case FormatBehaviour::LeaveUnset:
        return true;
    case FormatBehaviour::Accept:
        break;
    }
    if (!preferred.isSet())
        return AudioBusFormatList::matchBusFormats(formats);
    // All entries are checked before the first is written, so a conflict with the preferred format
    // leaves the list untouched.
    for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i) {
        AudioBusFormat& format = formats.getBusFormat(i);
        if (format.isSet() && format != preferred)
            return false;
    }
    for (unsigned i = 0; i < formats.getNumberOfBuses(); ++i)
        formats.getBusFormat(i) = preferred;
    return true;
}

} // namespace zentrova::test
