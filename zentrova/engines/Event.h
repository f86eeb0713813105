#pragma once

#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <string>

namespace zentrova {

// One delivery of an emitted event to one facade listener.
struct Event {
    std::string id;        // decimal, from the facade's event counter; every delivery draws its own
    std::string objectURI; // as given to addEventListener, or the object's URI for a wildcard listener
    std::string eventName; // never "*"
    int64_t timestamp = 0; // milliseconds since the Unix epoch, taken on delivery
    ZVAny data;
};

} // namespace zentrova
