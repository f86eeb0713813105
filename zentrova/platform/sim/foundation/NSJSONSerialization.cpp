/*
 * Turns an object tree into JSON text by walking it recursively. The public entry checks the top
 * level, then hands the tree to a Writer, which appends to one string and stops at the first
 * failure. Each level passes the false result up, so the recorded message is the one from the
 * place that failed. Partly written text is dropped and the message becomes an NSError.
 */
#include <zentrova/platform/sim/foundation/NSJSONSerialization.h>

#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <cmath>
#include <cstdio>

namespace zentrova::sim {

namespace {

constexpr int64_t kWriteInvalidError = 3852;
// Nesting deeper than this is refused rather than risk the stack on a pathological document.
constexpr int kMaxDepth = 512;

// Serves one document: text grows from empty, and failure has meaning only after write returned
// false.
class Writer {
public:
    std::string text;
    std::string failure;

    bool write(const NSObject& object, int depth) {
        // The top level has depth 0, so values down to depth 512 are written and one at 513 is
        // refused. The test comes before the type is known, so it applies to plain values as well
        // as containers.
        if (depth > kMaxDepth)
            return fail("Too deeply nested object in JSON write");
        if (const auto* string = dynamic_cast<const NSString*>(&object)) {
            writeString(string->string());
            return true;
        }
        if (const auto* number = dynamic_cast<const NSNumber*>(&object))
            return writeNumber(*number);
        if (dynamic_cast<const NSNull*>(&object) != nullptr) {
            text += "null";
            return true;
        }
        // Matches NSMutableArray too. Elements are dereferenced untested because NSArray admits no
        // nil.
        if (const auto* array = dynamic_cast<const NSArray*>(&object)) {
            text += '[';
            bool first = true;
            for (const id& element : *array) {
                // The comma goes before each element but the first, so none trails: two elements
                // give "[a,b]", an empty array "[]".
                if (!first)
                    text += ',';
                first = false;
                if (!write(*element, depth + 1))
                    return false;
            }
            text += ']';
            return true;
        }
        if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&object)) {
            text += '{';
            bool first = true;
            for (const auto& [key, value] : *dictionary) {
                // The key's type is checked before anything is appended for the entry. A number
                // key is refused, not converted to text.
                const auto* keyText = dynamic_cast<const NSString*>(key.get());
                if (keyText == nullptr)
                    return fail("Invalid (non-string) key in JSON dictionary");
                if (!first)
                    text += ',';
                first = false;
                writeString(keyText->string());
                text += ':';
                if (!write(*value, depth + 1))
                    return false;
            }
            text += '}';
            return true;
        }
        return fail(std::string("Invalid type in JSON write (") + object.className() + ")");
    }

private:
    bool fail(std::string message) {
        failure = std::move(message);
        return false;
    }

    bool writeNumber(const NSNumber& number) {
        // Must come first: the boolean objects have integer storage and would otherwise be written
        // as 1 and 0. A char number holding 1 is not the boolean object, so it is written as 1.
        if (number.isBoolean()) {
            text += number.boolValue() ? "true" : "false";
            return true;
        }
        if (!number.isFloatingPoint()) {
            text += number.description();
            return true;
        }
        const double value = number.doubleValue();
        // NaN and the infinities have no JSON form, and description would put "nan" or "inf" into
        // the document.
        if (std::isnan(value))
            return fail("Invalid number value (NaN) in JSON write");
        if (std::isinf(value))
            return fail("Invalid number value (infinite) in JSON write");
        text += number.description();
        return true;
    }

    void writeString(const std::string& value) {
        text += '"';
        // Works byte by byte, which suits UTF-8: no byte of a multi-byte character equals an ASCII
        // character, so those bytes pass through unchanged.
        for (const char c : value) {
            switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '/': text += "\\/"; break;
            case '\b': text += "\\b"; break;
            case '\f': text += "\\f"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    text += escape;
                } else {
                    text += c;
                }
            }
        }
        text += '"';
    }
};

} // namespace

std::optional<std::string> NSJSONSerialization::dataWithJSONObject(const id& object, std::shared_ptr<NSError>* error) {
    Writer writer;
    bool written = false;
    // A text or number alone is refused here, because Writer would accept it at any level.
    if (!object)
        writer.failure = "Invalid top-level object in JSON write (nil)";
    else if (dynamic_cast<const NSArray*>(object.get()) == nullptr &&
             dynamic_cast<const NSDictionary*>(object.get()) == nullptr)
        writer.failure = std::string("Invalid top-level type in JSON write (") + object->className() + ")";
    else
        written = writer.write(*object, 0);
    // A member of a local is not moved implicitly on return, so std::move spares a copy of the
    // whole document.
    if (written)
        return std::move(writer.text);
    // The caller's error pointer is written only on failure; after a success it keeps its earlier
    // value.
    if (error != nullptr)
        *error = NSError::withDescription(NSCocoaErrorDomain, kWriteInvalidError, writer.failure);
    return std::nullopt;
}

bool NSJSONSerialization::isValidJSONObject(const id& object) {
    // Runs the full conversion and discards the text, so it agrees with the writer in each case
    // but costs as much as writing.
    return dataWithJSONObject(object).has_value();
}

} // namespace zentrova::sim
