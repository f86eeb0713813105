/*
 * Checks ZVAnyMap and ZVAnyVector as containers: lookup with and without a default, conversion on
 * reading, order of keys, and what copying, moving and self-assignment leave behind. Lookups
 * report a missing key as std::out_of_range and an unsuitable value as std::invalid_argument, and
 * several tests compare the message, which names the key. Copies must share nothing with their
 * source, and a container that was moved from must be empty and usable again.
 */
#include <zentrova/core/ZVAny.h>

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace zentrova {
namespace {

// Runs `f` and returns the message of the E it throws. If nothing is thrown, the placeholder text
// comes back and fails the caller's comparison. An exception of an unrelated type passes through
// and fails the test. E is named at the call and F is deduced.
template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception of that type>";
}

TEST(ZVAnyMap, MissingKeyNamesTheKey) {
    const ZVAnyMap map;
    const std::string expected = "Key 'gain' not found in configuration";
    EXPECT_EQ(messageOf<std::out_of_range>([&] { map.get<int>("gain"); }), expected);
    // A default of std::nullopt counts as no default, so the lookup still throws.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { map.get<int>("gain", std::nullopt); }), expected);
    EXPECT_EQ(messageOf<std::out_of_range>([&] { map.at("gain"); }), expected);
    EXPECT_EQ(messageOf<std::out_of_range>([&] { map.getAny("gain"); }), expected);
    EXPECT_EQ(messageOf<std::out_of_range>([&] { map.get<ZVAnyMap>("gain"); }), expected);
    // On a const map the index operator throws, whereas on a map that can change it inserts the
    // key.
    EXPECT_THROW(map["gain"], std::out_of_range);
    EXPECT_TRUE(map.empty());
}

TEST(ZVAnyMap, DefaultOnlyStandsInForAMissingKey) {
    const ZVAnyMap map{{"gain", ZVAnyMap{}}, {"size", "1e10"}};
    EXPECT_EQ(map.get<int>("other", 3), 3);
    EXPECT_EQ(ZVAnyMap::get<int>(map, "other", 3), 3);
    // The key exists but holds a map, so the default of 3 is not used and the mismatch is
    // reported.
    const std::string mismatch = messageOf<std::invalid_argument>([&] { map.get<int>("gain", 3); });
    EXPECT_EQ(mismatch.rfind("Type mismatch for key 'gain': ", 0), 0u) << mismatch;
    // The text of bad_any_cast differs between standard libraries, so it is taken from a fresh
    // exception instead of being spelled out.
    EXPECT_EQ(mismatch, "Type mismatch for key 'gain': " + std::string(std::bad_any_cast().what()));
}

// A configuration number that no 32-bit field can hold is a type mismatch, not a wrapped value.
TEST(ZVAnyMap, OutOfRangeNumbersAreTypeMismatches) {
    // The first two exceed 4294967295, the largest 32-bit unsigned value: wrapped, 5000000000
    // would read as 705032704. NaN has no integer value at all.
    const ZVAnyMap map{{"bufferSize", 1e10}, {"rate", 5000000000LL}, {"nan", std::nan("")}};
    for (const char* key : {"bufferSize", "rate", "nan"}) {
        const std::string m = messageOf<std::invalid_argument>([&] { map.get<unsigned int>(key); });
        EXPECT_EQ(m.rfind("Type mismatch for key '" + std::string(key) + "': ", 0), 0u) << m;
    }
}

// Numbers turn into text and text into numbers or a bool on request, but a vector is never read as
// a map.
TEST(ZVAnyMap, TypedGettersConvertLeniently) {
    const ZVAnyMap map{{"n", 2}, {"t", "0.25"}, {"b", "true"}, {"v", ZVAnyVector{1, 2}}};
    EXPECT_EQ(map.get<float>("n"), 2.0f);
    EXPECT_EQ(map.get<std::string>("n"), "2");
    EXPECT_EQ(map.get<double>("t"), 0.25);
    EXPECT_TRUE(map.get<bool>("b"));
    EXPECT_EQ(map.get<ZVAnyVector>("v").size(), 2u);
    EXPECT_THROW(map.get<ZVAnyMap>("v"), std::invalid_argument);
}

// std::map built from such a list keeps the first pair, so the entries cannot simply be handed to
// its list constructor.
TEST(ZVAnyMap, LaterPairOfARepeatedKeyWins) {
    const ZVAnyMap map{{"a", 1}, {"a", 2}};
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get<int>("a"), 2);
}

// Merely reading map["x"] adds the key, as with std::map, so the size grows to 2. Erasing an
// absent key changes nothing.
TEST(ZVAnyMap, NonConstIndexInsertsAnEmptyValue) {
    ZVAnyMap map{{"a", 1}};
    EXPECT_EQ(map["x"].type(), ZVAnyType::Empty);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.hasKey("x"));
    map.erase("missing");
    EXPECT_EQ(map.size(), 2u);
    map.erase("a");
    EXPECT_FALSE(map.hasKey("a"));
}

// Upper case sorts before lower case because the bytes are compared: "B" is 0x42 and "a" is 0x61.
TEST(ZVAnyMap, IteratesInByteOrder) {
    ZVAnyMap map{{"b", 1}, {"a", 2}, {"B", 3}};
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
    // The loop refers to the stored pairs, so an assignment to `second` changes the map itself.
    for (auto& entry : map)
        entry.second = ZVAny(0);
    EXPECT_EQ(map.get<int>("B"), 0);
    const ZVAnyMap empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.begin() == empty.end());
}

// get returns a separate map, so the change to `nested` reaches `copy` only through the set that
// follows. The original keeps 1 at both levels.
TEST(ZVAnyMap, CopiesAreDeepAtEveryLevel) {
    const ZVAnyMap original{{"top", 1}, {"nested", ZVAnyMap{{"x", 1}}}};
    ZVAnyMap copy = original;
    copy.set("top", 2);
    ZVAnyMap nested = copy.get<ZVAnyMap>("nested");
    nested.set("x", 2);
    copy.set("nested", nested);
    EXPECT_EQ(original.get<int>("top"), 1);
    EXPECT_EQ(original.get<ZVAnyMap>("nested").get<int>("x"), 1);
    EXPECT_EQ(copy.get<ZVAnyMap>("nested").get<int>("x"), 2);

    // Self-assignment must not clear the entries before they are copied.
    copy = copy;
    EXPECT_EQ(copy.get<int>("top"), 2);
}

TEST(ZVAnyMap, SettingFromOwnEntryCopiesTheValue) {
    ZVAnyMap map{{"a", ZVAnyMap{{"x", 1}}}};
    // The argument may refer to an entry of the map being changed, so adding "b" must not disturb
    // the value while it is copied.
    map.set("b", map["a"]);
    map["a"] = map["a"];
    EXPECT_EQ(map.get<ZVAnyMap>("b").get<int>("x"), 1);
    EXPECT_EQ(map.get<ZVAnyMap>("a").get<int>("x"), 1);
}

TEST(ZVAnyMap, MovingTakesTheEntriesAndLeavesAnEmptyMapThatStillWorks) {
    ZVAnyMap source{{"a", 1}, {"nested", ZVAnyMap{{"x", 1}}}};
    ZVAnyMap taken(std::move(source));
    EXPECT_EQ(taken.get<ZVAnyMap>("nested").get<int>("x"), 1);
    // The standard promises only a valid state for most moved-from objects. Here the source has to
    // be empty, and the next lines use it again.
    EXPECT_TRUE(source.empty());
    source.set("again", 2);
    EXPECT_EQ(source.get<int>("again"), 2);

    ZVAnyMap target{{"old", 0}};
    target = std::move(taken);
    EXPECT_FALSE(target.hasKey("old"));
    EXPECT_EQ(target.get<int>("a"), 1);
    EXPECT_TRUE(taken.empty());
    // A move onto itself keeps both entries, "a" and "nested", instead of emptying the map.
    target = std::move(target);
    EXPECT_EQ(target.size(), 2u);

    // A value made from a moved map holds its entries; one set by moving keeps them too.
    ZVAnyMap built{{"k", "v"}};
    ZVAny held(std::move(built));
    EXPECT_TRUE(built.empty());
    target.set("held", std::move(held));
    EXPECT_EQ(target.get<ZVAnyMap>("held").get<std::string>("k"), "v");
    std::string text = "words";
    EXPECT_EQ(ZVAny::convert<std::string>(ZVAny(std::move(text))), "words");
    // The moved value comes from the same map that receives it. Only the new entry is checked, not
    // what is left under "a".
    target.set("self", std::move(target["a"]));
    EXPECT_EQ(target.get<int>("self"), 1);
}

TEST(ZVAnyVector, BuildsFromTextsListsAndRanges) {
    const ZVAnyVector texts(std::vector<std::string>{"x", "y"});
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].type(), ZVAnyType::String);
    EXPECT_EQ(ZVAny::convert<std::string>(texts[1]), "y");

    std::vector<ZVAny> values{ZVAny(1), ZVAny(2), ZVAny(3)};
    // Takes the half-open range from the second value on, so `tail` holds 2 and 3. The const
    // iterators below are a separate type and need to be accepted too.
    const ZVAnyVector tail(values.begin() + 1, values.end());
    const std::vector<ZVAny>& constValues = values;
    const ZVAnyVector all(constValues.begin(), constValues.end());
    EXPECT_EQ(tail.size(), 2u);
    EXPECT_EQ(ZVAny::convert<int>(tail[0]), 2);
    EXPECT_EQ(all.size(), 3u);

    // Mixed types may stand in one list. A 2.0 given from C++ stays a Double.
    ZVAnyVector list{1, "a", ZVAnyMap{}};
    list.push_back(ZVAny(true));
    list.emplace_back(ZVAny(2.0));
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list[2].type(), ZVAnyType::Map);
    EXPECT_EQ(list[4].type(), ZVAnyType::Double);
}

TEST(ZVAnyVector, MovingTakesTheValuesAndLeavesAnEmptyVectorThatStillWorks) {
    ZVAnyVector source{1, ZVAnyMap{{"x", 1}}};
    ZVAnyVector taken(std::move(source));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].type(), ZVAnyType::Map);
    EXPECT_EQ(source.size(), 0u);
    // The emptied source starts again at index 0.
    source.push_back(ZVAny(3));
    EXPECT_EQ(ZVAny::convert<int>(source[0]), 3);

    ZVAnyVector target{ZVAny("old")};
    target = std::move(taken);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(ZVAny::convert<int>(target[0]), 1);
    EXPECT_EQ(taken.size(), 0u);
    // As with maps, moving a vector onto itself must not lose its two values.
    target = std::move(target);
    EXPECT_EQ(target.size(), 2u);

    // Making a value from a moved vector empties the vector and leaves its elements in `held`.
    ZVAny held(std::move(target));
    EXPECT_EQ(target.size(), 0u);
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(held).size(), 2u);
}

TEST(ZVAnyVector, CopiesAreDeep) {
    // The outer braces make a vector with one element, itself a vector, so replacing copy[0] would
    // show in the original if the two shared storage.
    ZVAnyVector original{ZVAnyVector{1}};
    ZVAnyVector copy = original;
    copy[0] = ZVAny("changed");
    EXPECT_EQ(original[0].type(), ZVAnyType::Vector);
    copy = copy;
    EXPECT_EQ(ZVAny::convert<std::string>(copy[0]), "changed");
}

} // namespace
} // namespace zentrova
