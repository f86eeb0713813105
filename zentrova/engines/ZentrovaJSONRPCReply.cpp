#include <zentrova/engines/ZentrovaJSONRPCReply.h>

#include <zentrova/core/ZVAnyJson.h>

#include <nlohmann/json.hpp>

namespace zentrova {

namespace {

using json = nlohmann::json;

void append(std::string& text, const json& node) {
    text += node.dump(-1, ' ', /*ensure_ascii*/ false, json::error_handler_t::strict);
}

} // namespace

std::string ZentrovaJSONRPCReply::write(const std::optional<std::string>& idText) const {
    const bool withId = idText && echoId;
    std::string text;
    text.reserve(64 + (withId ? idText->size() : 0) + message.size());
    if (result) {
        text += '{';
        if (withId) {
            text += "\"id\":";
            text += *idText;
            text += ',';
        }
        text += "\"jsonrpc\":\"2.0\",\"result\":";
        append(text, entryToJsonInternal("result", *result));
        text += '}';
    } else {
        text += "{\"error\":{\"code\":";
        text += std::to_string(code);
        text += ",\"message\":";
        append(text, json(message));
        text += "},";
        if (withId) {
            text += "\"id\":";
            text += *idText;
            text += ',';
        }
        text += "\"jsonrpc\":\"2.0\"}";
    }
    return text;
}

} // namespace zentrova
