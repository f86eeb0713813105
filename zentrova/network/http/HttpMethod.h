#pragma once

#include <cstdint>
#include <string>

namespace zentrova::http {

// The request methods the server routes on. Text that names none of them converts to the unnamed
// value 7, which renders as "UNKNOWN" and matches no route.
enum class HttpMethod : uint8_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, HEAD = 4, OPTIONS = 5, PATCH = 6 };

// "GET" ... "PATCH"; "UNKNOWN" for any other value.
std::string httpMethodToString(HttpMethod method);

// Exact, case-sensitive: "GET" gives GET, "get" gives 7.
HttpMethod methodStringToHttpMethod(const std::string& text);

} // namespace zentrova::http
