#pragma once

#include <zentrova/core/Logger.h>

namespace zentrova {

// A node's refusal of the formats a negotiation offers it, logged in the node's own words. While a
// node refuses, the graph negotiates again on every block (NegotiationStreak), and only the first
// of those failures is told: there the graph notes the refusal to name the node's reason, and on
// the retries it asks for none (Logger::ThreadErrorCapture). So the text is built only when it
// will be told, and a refusal repeated on every block builds no text and allocates nothing.
//
// Audio thread (the thread that negotiates).
class FormatRefusal {
public:
    FormatRefusal() = delete;

    // Logs the text `build` makes, when anything would take it; false, for the node to answer.
    template <typename BuildText> static bool refuse(BuildText&& build) noexcept;
};

// Implementation details

template <typename BuildText> bool FormatRefusal::refuse(BuildText&& build) noexcept {
    if (!Logger::isErrorWanted())
        return false;
    // Building the text may allocate, and in theory throw; a negotiation must not.
    try {
        Logger::error(build());
    } catch (...) {
    }
    return false;
}

} // namespace zentrova
