#pragma once

#include <string>

namespace zentrova {

// The failure side of a Result: one English sentence naming what failed (the key, action, object
// or value). A caller that passes an error on puts its own context in front of the message.
struct Error {
    std::string message;
};

} // namespace zentrova
