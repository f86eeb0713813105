/*
 * Turns a FileInfo into a map, copying the Base64 data from an lvalue and moving it out of an
 * rvalue.
 */
#include <zentrova/engines/FileInfo.h>

#include <utility>

namespace zentrova {

ZVAnyMap FileInfo::toMap() const& {
    ZVAnyMap map{{"path", path}, {"name", name}, {"size", size}, {"mimeType", mimeType}};
    if (data)
        map.set("data", *data);
    return map;
}

ZVAnyMap FileInfo::toMap() && {
    ZVAnyMap map{{"path", path}, {"name", name}, {"size", size}, {"mimeType", mimeType}};
    if (data)
        map.set("data", ZVAny(std::move(*data)));
    // A moved-from string would leave the optional engaged, so it is emptied explicitly.
    data.reset();
    return map;
}

} // namespace zentrova
