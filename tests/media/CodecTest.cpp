/*
 * Checks that codec values, names and file extensions convert into one another, and that input
 * without a match throws std::invalid_argument quoting what was rejected.
 */
#include <zentrova/media/Codec.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace zentrova;

namespace {

struct NameCase {
    Codec codec;
    const char* name;
};
constexpr NameCase kNames[] = {
    {Codec::WAV, "wav"}, {Codec::OGG, "ogg"}, {Codec::MP3, "mp3"}, {Codec::APPLE, "apple"}};

// A call that returns normally yields a marker equal to no expected message, so a missing throw
// shows up as a mismatch; other exception types pass through.
std::string invalidArgumentText(auto&& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

TEST(Codec, NamesAndValuesRoundTrip) {
    for (auto [codec, name] : kNames) {
        EXPECT_EQ(codecFromString(name), codec) << name;
        EXPECT_EQ(fileExtensionFromCodec(codec), name);
        EXPECT_EQ(codecFromFileExtension(name), codec) << name;
    }
    // Reordering the enumerators or changing the underlying type's size fails here.
    EXPECT_EQ(static_cast<uint32_t>(Codec::WAV), 0u);
    EXPECT_EQ(static_cast<uint32_t>(Codec::APPLE), 3u);
    EXPECT_EQ(sizeof(Codec), 4u);
}

// Only the extension lookup ignores case: codecFromString("WAV") must throw.
TEST(Codec, ExtensionsAreMatchedWithoutRegardToCase) {
    EXPECT_EQ(codecFromFileExtension("WAV"), Codec::WAV);
    EXPECT_EQ(codecFromFileExtension("Mp3"), Codec::MP3);
    EXPECT_EQ(codecFromFileExtension("oGG"), Codec::OGG);
}

TEST(Codec, UnknownNamesThrowWithTheText) {
    struct Case {
        std::string message;
        std::string expected;
    };
    // Names are quoted unchanged, so " wav" gives two spaces after the colon, but extensions
    // appear lowercased. 4 is the first value past APPLE; 4000000000 would print as -294967296 if
    // formatted as a signed 32-bit number.
    const Case cases[] = {
        {invalidArgumentText([] { codecFromString("WAV"); }), "Invalid codec string: WAV"},
        {invalidArgumentText([] { codecFromString("flac"); }), "Invalid codec string: flac"},
        {invalidArgumentText([] { codecFromString(" wav"); }), "Invalid codec string:  wav"},
        {invalidArgumentText([] { codecFromFileExtension(""); }), "Invalid codec string: "},
        {invalidArgumentText([] { codecFromFileExtension("FLAC"); }), "Invalid codec string: flac"},
        {invalidArgumentText([] { fileExtensionFromCodec(static_cast<Codec>(4)); }), "Invalid codec format: 4"},
        {invalidArgumentText([] { fileExtensionFromCodec(static_cast<Codec>(4000000000u)); }),
         "Invalid codec format: 4000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
}
