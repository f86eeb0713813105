#pragma once

#include <string>

namespace zentrova {
class AudioBusFormat;
class AudioBusFormatList;
} // namespace zentrova

namespace zentrova::test {

// How a fixture node answers setBusFormats.
enum class FormatBehaviour {
    Accept,     // fills what it can by its rule and answers true (false only on a real conflict)
    Refuse,     // answers false
    LeaveUnset, // answers true without touching a format
};

// "accept", "refuse" or "unset" (as written in a node's configuration); anything else is Accept.
inline FormatBehaviour formatBehaviourFromText(const std::string& text) {
    if (text == "refuse")
        return FormatBehaviour::Refuse;
    if (text == "unset")
        return FormatBehaviour::LeaveUnset;
    return FormatBehaviour::Accept;
}

// The one-sided rule of the fixture sources and sinks. Accept: with a set `preferred` format, unset
// entries take it and a set entry that differs refuses; without one, unset entries copy the first set
// entry (and all stay unset when none is set). Refuse answers false, LeaveUnset true, both without
// touching a format.
bool applyFormatBehaviour(FormatBehaviour behaviour, const AudioBusFormat& preferred,
                          AudioBusFormatList& formats);

} // namespace zentrova::test
