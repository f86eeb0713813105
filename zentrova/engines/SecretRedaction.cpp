#include <zentrova/engines/SecretRedaction.h>

namespace zentrova {

namespace {

constexpr const char* SECRET_KEY = "appSecret";
constexpr const char* REDACTED = "[redacted]";

} // namespace

ZVAnyMap redactSecrets(const ZVAnyMap& map) {
    ZVAnyMap copy;
    for (const auto& [key, value] : map)
        copy.set(key, key == SECRET_KEY ? ZVAny(REDACTED) : redactSecrets(value));
    return copy;
}

ZVAny redactSecrets(const ZVAny& value) {
    if (value.type() == ZVAnyType::Map)
        return ZVAny(redactSecrets(ZVAny::convert<ZVAnyMap>(value)));
    if (value.type() == ZVAnyType::Vector) {
        const ZVAnyVector items = ZVAny::convert<ZVAnyVector>(value);
        ZVAnyVector copy;
        for (size_t i = 0; i < items.size(); ++i)
            copy.push_back(redactSecrets(items[i]));
        return ZVAny(copy);
    }
    return value;
}

} // namespace zentrova
