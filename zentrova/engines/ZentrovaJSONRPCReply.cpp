/*
 * Appends the reply to one string, with no map built in between. The order of members is fixed by
 * hand, so the id has a place in each branch: before "jsonrpc" in a result, after "error" in a
 * failure.
 */
#include <zentrova/engines/ZentrovaJSONRPCReply.h>

#include <zentrova/core/ZVAnyJson.h>

namespace zentrova {

std::string ZentrovaJSONRPCReply::write(const std::optional<std::string>& idText) const {
    const bool withId = idText && echoId;
    std::string text;
    text.reserve(64 + (withId ? idText->size() : 0) + message.size());
    if (result) {
        text += '{';
        if (withId) {
            text += "\"id\":";
            // The id goes in verbatim, so a text id must arrive with its quotes.
            text += *idText;
            text += ',';
        }
        text += "\"jsonrpc\":\"2.0\",\"result\":";
        appendEntryJson(text, "result", *result);
        text += '}';
    } else {
        text += "{\"error\":{\"code\":";
        text += std::to_string(code);
        text += ",\"message\":";
        appendJsonText(text, message);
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
