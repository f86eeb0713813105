/*
 * Finds resource files by name in one configurable directory and looks up translations in string
 * tables stored there. A lookup checks the name, copies the directory under the mutex, then
 * touches the file system without holding it. localizedString goes through the same path check,
 * reads the whole table and scans it afresh on each call, so nothing is cached and a changed file
 * takes effect at once.
 */
#include <zentrova/platform/sim/foundation/Bundle.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace zentrova::sim {

namespace {

// The explicit length 2 keeps the zero byte in the search set; as a plain C string it would end
// after the slash. A zero byte must be refused because stat would see the path cut off there.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Takes codes up to 0xFFFF, the most four hex digits can give. 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
void appendUTF8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A reader of one string table: quoted key, "=", quoted value, ";", with comments between.
class StringsReader {
public:
    explicit StringsReader(std::string text) : text_(std::move(text)) {}

    // The value of key, or nothing when the table has no such entry (or stops making sense).
    std::optional<std::string> find(const std::string& key) {
        for (;;) {
            std::optional<std::string> entryKey = quoted();
            if (!entryKey || !expect('='))
                return std::nullopt;
            std::optional<std::string> entryValue = quoted();
            if (!entryValue || !expect(';'))
                return std::nullopt;
            if (*entryKey == key)
                return entryValue;
        }
    }

private:
    void skipSpaceAndComments() {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            if (text_.compare(pos_, 2, "//") == 0) {
                const size_t end = text_.find('\n', pos_);
                pos_ = end == std::string::npos ? text_.size() : end;
            } else if (text_.compare(pos_, 2, "/*") == 0) {
                const size_t end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // Skips space and comments first, and consumes the character only on a match.
    bool expect(char c) {
        skipSpaceAndComments();
        if (pos_ >= text_.size() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    // Returns nothing when the opening or closing quote is missing or a \U escape is malformed.
    std::optional<std::string> quoted() {
        if (!expect('"'))
            return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\' || pos_ >= text_.size()) {
                out += c;
                continue;
            }
            const char escaped = text_[pos_++];
            switch (escaped) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'U':
            case 'u': {
                const std::string digits = text_.substr(pos_, 4);
                // Checked before stoul, which would otherwise accept a leading sign or space, as
                // in "+123", or throw when there are no digits.
                if (digits.size() != 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return std::nullopt;
                appendUTF8(out, std::stoul(digits, nullptr, 16));
                pos_ += 4;
                break;
            }
            // Any other escaped character stands for itself, which covers \" and \\.
            default: out += escaped;
            }
        }
        return std::nullopt;
    }

    std::string text_;
    size_t pos_ = 0;
};

} // namespace

Bundle& Bundle::main() {
    // Allocated once and never destroyed, so it stays usable while static objects are torn down.
    static Bundle* const instance = new Bundle();
    return *instance;
}

std::string Bundle::resourcePath() const {
    std::lock_guard lock(mutex_);
    return resourcePath_;
}

void Bundle::setResourcePath(const std::string& path) {
    std::lock_guard lock(mutex_);
    resourcePath_ = path;
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
    const std::string fileName = type.empty() ? name : name + "." + type;
    // The type is checked by itself too: name "a" with type "." gives "a..", which passes as a
    // whole name, but the type alone is refused.
    if (!isPlainName(fileName) || (!type.empty() && !isPlainName(type)))
        return {};
    std::string directory = resourcePath();
    if (directory.empty())
        return {};
    if (directory.back() != '/')
        directory += '/';
    const std::string path = directory + fileName;
    struct stat status {};
    // Only a regular file counts; a directory of that name gives "".
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? path : std::string();
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    const std::string path = pathForResource(table.empty() ? "Localizable" : table, "strings");
    if (!path.empty()) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // An entry with an empty translation is still found and returns "", unlike a missing key,
        // which falls through to value or key.
        if (std::optional<std::string> found = StringsReader(text.str()).find(key))
            return *found;
    }
    return value.empty() ? key : value;
}

} // namespace zentrova::sim
