#include <zentrova/engines/SecretRedaction.h>

#include <zentrova/core/UrlRedaction.h>

namespace zentrova {

namespace {

constexpr const char* SECRET_KEY = "appSecret";
constexpr const char* REDACTED = "[redacted]";

// A setValue request names the secret in "key" and carries it in "value".
bool namesTheSecret(const ZVAnyMap& map) {
    if (!map.hasKey("key") || map["key"].type() != ZVAnyType::String)
        return false;
    return ZVAny::convert<std::string>(map["key"]) == SECRET_KEY;
}

} // namespace

ZVAnyMap redactSecrets(const ZVAnyMap& map) {
    const bool valueIsSecret = namesTheSecret(map);
    ZVAnyMap copy;
    for (const auto& [key, value] : map) {
        const bool secret = key == SECRET_KEY || (valueIsSecret && key == "value");
        copy.set(key, secret ? ZVAny(REDACTED) : redactSecrets(value));
    }
    return copy;
}

std::string describeUnparsedCommand(const std::string& command) {
    return "<unparsed, " + std::to_string(command.size()) + " bytes>";
}

std::string withoutInputExcerpt(const std::string& parserMessage) {
    static const std::string kLastRead = "; last read: '";
    static const std::string kExpected = "'; expected ";
    const std::size_t from = parserMessage.find(kLastRead);
    if (from == std::string::npos)
        return parserMessage;
    // The excerpt may itself hold quotes: it ends at the parser's next clause, else at the end.
    const std::size_t to = parserMessage.find(kExpected, from + kLastRead.size());
    if (to == std::string::npos)
        return parserMessage.substr(0, from);
    return parserMessage.substr(0, from) + parserMessage.substr(to + 1);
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
    // A text may be a URL with a credential in its query (a stream to load, a server to reach).
    if (value.type() == ZVAnyType::String) {
        const std::string text = ZVAny::convert<std::string>(value);
        const std::string redacted = redactUrlSecrets(text);
        if (redacted != text)
            return ZVAny(redacted);
    }
    return value;
}

} // namespace zentrova
