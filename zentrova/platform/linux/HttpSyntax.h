#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova {

// The pieces of HTTP/1.1 message syntax that the client checks both in what it sends and in what
// it receives. Stateless; any thread.
class HttpSyntax {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    HttpSyntax() = delete;

    // ASCII case-insensitive, as field names and codings compare.
    static bool equalsIgnoringCase(std::string_view a, std::string_view b);
    // A method or field name: one or more token bytes.
    static bool isToken(std::string_view text);
    // A field value that cannot end or split a line: no control byte but the tab.
    static bool isFieldValue(std::string_view text);
    // The value of the first field of that name (case-insensitive).
    static std::optional<std::string> findField(const Fields& fields, std::string_view name);
};

} // namespace zentrova
