#include <zentrova/core/ZVAnyJson.h>

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zentrova {

struct ZVAnyHeldValue {
    // Read in place; a value held without a record is copied into `scratch`.
    static const std::any& of(const ZVAny& value, std::any& scratch) { return value.heldAny(scratch); }
    // Only for a value just made a vector or a map, which always have a record.
    static std::any& container(ZVAny& value) { return value.slot_.record->value; }
};

namespace {

using json = nlohmann::json;

void checkDepth(int depth) {
    if (depth > kMaxJsonDepth)
        throw std::invalid_argument("JSON nesting too deep");
}

std::string typeName(const std::any& value) {
    const char* mangled = value.type().name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && readable != nullptr) ? readable : mangled;
    std::free(readable);
    return name;
}

ZVAny readInteger(const json& node) {
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();
    if (node.is_number_unsigned()) {
        const auto u = node.get<json::number_unsigned_t>();
        if (u <= static_cast<uint64_t>(intMax))
            return ZVAny(static_cast<int>(u));
        if (u <= static_cast<uint64_t>(std::numeric_limits<long long>::max()))
            return ZVAny(static_cast<long long>(u));
        return ZVAny(static_cast<unsigned long long>(u));
    }
    const auto i = node.get<json::number_integer_t>();
    if (i >= intMin && i <= intMax)
        return ZVAny(static_cast<int>(i));
    return ZVAny(static_cast<long long>(i));
}

void readEntries(const json& node, ZVAnyMap& map, int depth);
void readElements(const json& node, ZVAnyVector& vector, int depth);

// Containers are filled where they will stay: values have no moving form, so building a child and
// then storing it would copy it once per level above it.
void readInto(const json& node, ZVAny& slot, int depth) {
    switch (node.type()) {
    case json::value_t::null:
        slot = ZVAny();
        break;
    case json::value_t::boolean:
        slot = ZVAny(node.get<bool>());
        break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        slot = readInteger(node);
        break;
    case json::value_t::number_float:
        slot = ZVAny(static_cast<float>(node.get<double>()));
        break;
    case json::value_t::string:
        slot = ZVAny(node.get_ref<const std::string&>());
        break;
    case json::value_t::array:
        slot = ZVAny(ZVAnyVector());
        readElements(node, *std::any_cast<ZVAnyVector>(&ZVAnyHeldValue::container(slot)), depth + 1);
        break;
    case json::value_t::object:
        slot = ZVAny(ZVAnyMap());
        readEntries(node, *std::any_cast<ZVAnyMap>(&ZVAnyHeldValue::container(slot)), depth + 1);
        break;
    default:
        // Binary values and the parser's discarded marker never come out of parsing text.
        throw std::invalid_argument("Unsupported JSON node type '" + std::string(node.type_name()) + "'");
    }
}

void readEntries(const json& node, ZVAnyMap& map, int depth) {
    checkDepth(depth);
    for (auto it = node.begin(); it != node.end(); ++it)
        readInto(it.value(), map[it.key()], depth);
}

void readElements(const json& node, ZVAnyVector& vector, int depth) {
    checkDepth(depth);
    vector.reserve(node.size()); // growing would copy every element read so far
    for (const auto& element : node) {
        vector.push_back(ZVAny());
        readInto(element, vector[vector.size() - 1], depth);
    }
}

json writeMap(const ZVAnyMap& map, int depth);
json writeVector(const ZVAnyVector& vector, int depth);

// The node for the held types both containers write; false when the held type is not one of them.
bool writeCommon(const std::any& v, int depth, json& out) {
    if (const auto* s = std::any_cast<std::string>(&v))
        out = *s;
    else if (const auto* i = std::any_cast<int>(&v))
        out = *i;
    else if (const auto* u = std::any_cast<unsigned int>(&v))
        out = *u;
    else if (const auto* ll = std::any_cast<long long>(&v))
        out = *ll;
    else if (const auto* ull = std::any_cast<unsigned long long>(&v))
        out = *ull;
    else if (const auto* f = std::any_cast<float>(&v))
        out = static_cast<double>(*f);
    else if (const auto* d = std::any_cast<double>(&v))
        out = *d;
    else if (const auto* b = std::any_cast<bool>(&v))
        out = *b;
    else if (const auto* vec = std::any_cast<ZVAnyVector>(&v))
        out = writeVector(*vec, depth + 1);
    else if (const auto* map = std::any_cast<ZVAnyMap>(&v))
        out = writeMap(*map, depth + 1);
    else
        return false;
    return true;
}

// The node of one entry of a map at `depth`.
json writeEntry(const std::string& key, const ZVAny& value, int depth) {
    std::any scratch;
    const std::any& held = ZVAnyHeldValue::of(value, scratch);
    json node;
    if (held.type() == typeid(std::monostate))
        node = nullptr;
    else if (!writeCommon(held, depth, node))
        throw std::invalid_argument("Unsupported value type '" + typeName(held) + "' for key: " + key);
    return node;
}

json writeMap(const ZVAnyMap& map, int depth) {
    checkDepth(depth);
    json out = json::object();
    for (const auto& [key, value] : map)
        out[key] = writeEntry(key, value, depth);
    return out;
}

// An empty element is refused here while an empty map entry is written as null; 64-bit integers
// are written in both, since reading keeps large JSON integers as 64-bit values.
json writeVector(const ZVAnyVector& vector, int depth) {
    checkDepth(depth);
    json out = json::array();
    for (const auto& value : vector) {
        std::any scratch;
        const std::any& held = ZVAnyHeldValue::of(value, scratch);
        json node;
        if (!writeCommon(held, depth, node))
            throw std::invalid_argument("Unsupported value type '" + typeName(held) + "' in vector");
        out.push_back(std::move(node));
    }
    return out;
}

} // namespace

ZVAnyMap jsonToMapInternal(const nlohmann::json& node) {
    ZVAnyMap map;
    readEntries(node, map, 1);
    return map;
}

ZVAnyVector jsonToVectorInternal(const nlohmann::json& node) {
    ZVAnyVector vector;
    readElements(node, vector, 1);
    return vector;
}
ZVAny jsonToValueInternal(const nlohmann::json& node) {
    ZVAny value;
    readInto(node, value, 1);
    return value;
}

namespace {

void appendDump(std::string& out, const json& node) {
    out += node.dump(-1, ' ', /*ensure_ascii*/ false, json::error_handler_t::strict);
}

template <typename Integer> void appendInteger(std::string& out, Integer value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// As the library writes a number: non-finite values as null, others in its shortest form.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[64];
    const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// `depth`: the containers around the value and itself, as the writers count them.
uint64_t textBytesAtLeast(const ZVAny& value, int depth) {
    if (const ZVAnyVector* vector = value.asVector()) {
        if (depth > kMaxJsonDepth)
            return 0;
        uint64_t bytes = 2 + (vector->size() == 0 ? 0 : vector->size() - 1);
        for (const ZVAny& element : *vector)
            bytes += textBytesAtLeast(element, depth + 1);
        return bytes;
    }
    if (const ZVAnyMap* map = value.asMap()) {
        if (depth > kMaxJsonDepth)
            return 0;
        uint64_t bytes = 2 + (map->empty() ? 0 : map->size() - 1);
        for (const auto& [key, entry] : *map)
            bytes += key.size() + 3 + textBytesAtLeast(entry, depth + 1);
        return bytes;
    }
    if (value.type() != ZVAnyType::String)
        return 1;
    std::any scratch;
    const auto* text = std::any_cast<std::string>(&ZVAnyHeldValue::of(value, scratch));
    return 2 + (text != nullptr ? text->size() : 0);
}

} // namespace

uint64_t jsonTextBytesAtLeast(const ZVAny& value) {
    return textBytesAtLeast(value, 1);
}

void appendJsonText(std::string& out, const std::string& text) {
    // Printable ASCII needs no more than the two escapes; anything else (control characters,
    // UTF-8 to check) goes through the library.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0, n = text.size(); i < n; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7f) {
            appendDump(out, json(text));
            return;
        }
    }
    // The runs between escapes go in whole: a text of megabytes (a long value, a download's bytes
    // encoded) is then a few copies, not a call per byte.
    out += '"';
    std::size_t from = 0;
    for (std::size_t at = text.find_first_of("\"\\"); at != std::string::npos;
         at = text.find_first_of("\"\\", at + 1)) {
        out.append(text, from, at - from);
        out += '\\';
        from = at;
    }
    out.append(text, from, std::string::npos);
    out += '"';
}

namespace {

// appendEntryJson for an entry at `depth`, as writeEntry counts it.
void appendEntryAt(std::string& out, const std::string& key, const ZVAny& value, int depth) {
    std::any scratch;
    const std::any& held = ZVAnyHeldValue::of(value, scratch);
    if (const auto* map = std::any_cast<ZVAnyMap>(&held)) {
        // A map is written an entry at a time, in the library's order of members (byte order of
        // their names, which the map keeps): built as the library's node first, its texts would be
        // held three times at once (the value, the node, its text) before they reach `out`.
        checkDepth(depth + 1);
        out += '{';
        bool first = true;
        for (const auto& [name, entry] : *map) {
            if (!first)
                out += ',';
            first = false;
            appendJsonText(out, name);
            out += ':';
            appendEntryAt(out, name, entry, depth + 1);
        }
        out += '}';
    } else if (held.type() == typeid(std::monostate))
        out += "null";
    else if (const auto* s = std::any_cast<std::string>(&held))
        appendJsonText(out, *s);
    else if (const auto* i = std::any_cast<int>(&held))
        appendInteger(out, *i);
    else if (const auto* f = std::any_cast<float>(&held))
        appendNumber(out, static_cast<double>(*f));
    else if (const auto* d = std::any_cast<double>(&held))
        appendNumber(out, *d);
    else if (const auto* b = std::any_cast<bool>(&held))
        out += *b ? "true" : "false";
    else if (const auto* u = std::any_cast<unsigned int>(&held))
        appendInteger(out, *u);
    else if (const auto* ll = std::any_cast<long long>(&held))
        appendInteger(out, *ll);
    else if (const auto* ull = std::any_cast<unsigned long long>(&held))
        appendInteger(out, *ull);
    else
        appendDump(out, writeEntry(key, value, depth));
}

} // namespace

void appendEntryJson(std::string& out, const std::string& key, const ZVAny& value) {
    // Room for the whole text before the first byte: grown as it is written, a text of megabytes
    // (a download's bytes, encoded) would be copied into storage twice its size while both are
    // held. The look counts texts exactly and other scalars as a byte; the eighth more, never
    // touched unless a number or an escape needs it, holds no memory.
    const uint64_t bytes = jsonTextBytesAtLeast(value);
    out.reserve(out.size() + static_cast<std::size_t>(bytes + bytes / 8 + 256));
    appendEntryAt(out, key, value, 1);
}

nlohmann::json mapToJsonInternal(const ZVAnyMap& map) { return writeMap(map, 1); }
nlohmann::json entryToJsonInternal(const std::string& key, const ZVAny& value) { return writeEntry(key, value, 1); }
nlohmann::json vectorToJsonInternal(const ZVAnyVector& vector) { return writeVector(vector, 1); }

ZVAnyMap ZVAnyMap::jsonToMap(const std::string& text) {
    // Depth is refused as the parser opens each container, before anything below it is built: a
    // text of nothing but brackets must not become a document first.
    const json::parser_callback_t refuseDeepNesting = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw std::invalid_argument("JSON nesting too deep");
        return true;
    };
    const json document = json::parse(text, refuseDeepNesting, /*allow_exceptions*/ true, /*ignore_comments*/ false);
    return jsonToMapInternal(document);
}

std::string ZVAnyMap::mapToJson(const ZVAnyMap& map) {
    return mapToJsonInternal(map).dump(-1, ' ', /*ensure_ascii*/ false, json::error_handler_t::strict);
}

} // namespace zentrova
