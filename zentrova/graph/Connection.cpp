/*
 * Renders a connection record as a map of its three text fields.
 */
#include <zentrova/graph/Connection.h>

namespace zentrova {

ZVAnyMap Connection::toMap() const {
    return ZVAnyMap{
        {"id", ZVAny(id_)},
        {"source", ZVAny(source_)},
        {"destination", ZVAny(destination_)},
    };
}

} // namespace zentrova
