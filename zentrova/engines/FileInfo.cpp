#include <zentrova/engines/FileInfo.h>

namespace zentrova {

ZVAnyMap FileInfo::toMap() const {
    ZVAnyMap map{{"path", path}, {"name", name}, {"size", size}, {"mimeType", mimeType}};
    if (data)
        map.set("data", *data);
    return map;
}

} // namespace zentrova
