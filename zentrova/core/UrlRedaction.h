#pragma once

#include <string>
#include <string_view>

namespace zentrova {

// A URL or request target as a log line may show it. Credentials some clients can only send in
// the URL are replaced by "[redacted]":
// - the value of every query or fragment parameter whose name, percent-decoded and in any case,
//   contains "token", "key", "secret", "password" or "auth" ("?TOKEN=...", "&api_key=...",
//   "#access_token=..."), parameters being separated by "&", ";" or "#";
// - the password of a user part ("https://user:[redacted]@host/").
// Everything else stays as given. Any thread.
std::string redactUrlSecrets(const std::string& url);

// The text with each "%XX" escape replaced by its byte; a "%" not followed by two hex digits stays.
std::string percentDecoded(std::string_view text);

} // namespace zentrova
