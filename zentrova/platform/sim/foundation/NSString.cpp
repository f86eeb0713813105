/*
 * Builds immutable texts whose bytes are checked on creation: stringWithUTF8String measures the C
 * string and hands it to make, which answers null when isValidUTF8 refuses the bytes. isEqual and
 * hash both go by the stored bytes, so equal texts hash alike.
 */
#include <zentrova/platform/sim/foundation/NSString.h>

#include <cstring>
#include <functional>

namespace zentrova::sim {

std::shared_ptr<NSString> NSString::stringWithUTF8String(const char* text) {
    if (text == nullptr)
        return nullptr;
    return make(std::string_view(text, std::strlen(text)));
}

std::shared_ptr<NSString> NSString::make(std::string_view text) {
    if (!isValidUTF8(text))
        return nullptr;
    return std::make_shared<NSString>(std::string(text));
}

// Walks character by character: the lead byte fixes the length and the range of the second byte,
// and later bytes need only the form 10xxxxxx. E2 82 AC has length 3 and passes; E0 80 80 fails
// because 80 lies below A0. Empty input is valid.
bool NSString::isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // The length test comes first, so a character cut off at the end is refused before p[1] is
        // read.
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

bool NSString::isEqual(const NSObject& other) const {
    const auto* text = dynamic_cast<const NSString*>(&other);
    return text != nullptr && text->text_ == text_;
}

size_t NSString::hash() const {
    return std::hash<std::string>()(text_);
}

} // namespace zentrova::sim
