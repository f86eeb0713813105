#pragma once

#include <zentrova/core/ZVAny.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zentrova {

// The bridge between JSON documents and values; ZVAnyMap::jsonToMap and ZVAnyMap::mapToJson are the
// text forms the rest of the system calls.
//
// Reading narrows numbers: an integer inside the 32-bit signed range becomes an int, one outside
// it a long long (an unsigned long long above that range), so large numbers are never wrapped; a
// floating-point number becomes the nearest float. Nesting deeper than kMaxJsonDepth containers
// throws std::invalid_argument "JSON nesting too deep" in both directions, which keeps text from
// the network from exhausting the stack.
inline constexpr int kMaxJsonDepth = 512;

// A node with entries (an object, null, or an empty array) as a map; any other node fails with
// the library's invalid_iterator error 207.
ZVAnyMap jsonToMapInternal(const nlohmann::json& node);
ZVAnyVector jsonToVectorInternal(const nlohmann::json& node);
// Any node, as it would be read as an entry of a top-level map.
ZVAny jsonToValueInternal(const nlohmann::json& node);

// Function values, and nested values the JSON form cannot hold, throw std::invalid_argument
// naming the key ("Unsupported value type '<type>' for key: <key>") or "... in vector".
nlohmann::json mapToJsonInternal(const ZVAnyMap& map);
nlohmann::json vectorToJsonInternal(const ZVAnyVector& vector);
// The node of the entry `key` of a top-level map, as mapToJsonInternal writes it (and throwing
// alike), without building the map.
nlohmann::json entryToJsonInternal(const std::string& key, const ZVAny& value);
// The same entry's compact text (as dump without ensure_ascii, strict about UTF-8) appended to
// `out`: scalars are written directly, containers through the library. Throws alike.
void appendEntryJson(std::string& out, const std::string& key, const ZVAny& value);
// At least how many bytes the value's JSON text takes: its texts and keys, their quotes, and a byte
// for each scalar and separator, without writing it. A look in proportion to the entries, not the
// bytes, for a caller deciding where a possibly large reply is made. Past kMaxJsonDepth (which the
// writers refuse) it counts no deeper.
uint64_t jsonTextBytesAtLeast(const ZVAny& value);
// A text as a JSON string, as the library writes it (and failing alike on text that is not UTF-8).
void appendJsonText(std::string& out, const std::string& text);

} // namespace zentrova
