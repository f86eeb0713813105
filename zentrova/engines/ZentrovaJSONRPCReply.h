#pragma once

#include <zentrova/core/ZVAny.h>

#include <optional>
#include <string>

namespace zentrova {

// One JSON-RPC reply on its way out: a result or an error. The id is not part of it; it is
// written as the client sent it.
struct ZentrovaJSONRPCReply {
    std::optional<ZVAny> result;
    int code = 0;
    std::string message;
    bool echoId = true;

    static ZentrovaJSONRPCReply success(ZVAny value) { return {std::move(value), 0, {}, true}; }
    static ZentrovaJSONRPCReply failure(int code, std::string message, bool echoId = true) {
        return {std::nullopt, code, std::move(message), echoId};
    }

    // The compact reply text, members in byte order of their names ("error" < "id" < "jsonrpc" <
    // "result"), "id" only when `idText` is given and echoId is set. Written piece by piece, it is
    // the text of the map {"jsonrpc", "result" or "error"} with the id added, and fails alike: a
    // result the JSON form cannot hold throws std::invalid_argument naming "result", text that is
    // not UTF-8 throws the JSON library's type_error.
    std::string write(const std::optional<std::string>& idText) const;
};

} // namespace zentrova
