#pragma once

#include <zentrova/core/ZVAny.h>

#include <string>

namespace zentrova {

// Copies of values for logging, with the value of every "appSecret" key, at any depth, replaced by
// "[redacted]", likewise the "value" of a map whose "key" is "appSecret" (a setValue of the
// secret), and in every text the values of URL parameters that look like credentials
// (redactUrlSecrets: "?token=", "&api_key=", ...). Whoever logs a command or a result it did not
// build itself (start-up configurations, JSON-RPC requests and replies) logs the redacted copy.
// Any thread.
ZVAny redactSecrets(const ZVAny& value);
ZVAnyMap redactSecrets(const ZVAnyMap& map);

// What is logged for a command text that did not parse, so nothing of it can be redacted: its
// length, never its text ("<unparsed, 42 bytes>").
std::string describeUnparsedCommand(const std::string& command);

// A JSON parser's message without the excerpt of the input it quotes ("...; last read: '...'"),
// which may be part of a secret.
std::string withoutInputExcerpt(const std::string& parserMessage);

} // namespace zentrova
