/*
 * Exercises PropertyRegistry from registration through reads, listings and writes. An entry is a
 * map of schema fields that may carry a value, a getter or a setter; a read tries these sources in
 * a fixed order and then a delegate, while a write needs a setter. Malformed entries throw at
 * registration, whereas failed reads and refused writes come back as error results, apart from a
 * value of the wrong type, which throws. Other tests cover callbacks that change the registry
 * while they run, entries shared between registries, and names that look alike.
 */
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/PropertyRegistry.h>

#include "../support/CapturingLogDestination.h"

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

ZVAnyMap writable() {
    return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}, {PROPERTY_FIELD_READ_ONLY, ZVAny(false)}};
}

ZVAnyMap readOnly() {
    return ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}, {PROPERTY_FIELD_READ_ONLY, ZVAny(true)}};
}

// Takes the entry by value and returns the changed copy, so calls can be nested to add several
// fields and the map passed in stays as it was.
ZVAnyMap with(ZVAnyMap entry, const char* key, const ZVAny& value) {
    entry.set(key, value);
    return entry;
}

// Lists the keys in the map's own iteration order, so comparing two results checks the fields and
// their order without comparing values, which may be functions.
std::vector<std::string> keysOf(const ZVAnyMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    return keys;
}

// Answers from a fixed table, or fails; counts its calls.
class TableDelegate : public PropertyRegistryValueDelegate {
public:
    Result<ZVAny> getValueForProperty(const std::string& name) override {
        // Counted before the answer is chosen, so a question that ends in an error counts as well.
        ++calls;
        if (name == "known")
            return makeSuccess(ZVAny(7));
        return Error{"no answer"};
    }
    int calls = 0;
};

} // namespace

TEST(PropertyRegistry, RefusesMalformedRegistrationsWithTheirMessagesAndKeepsEarlierContent) {
    struct Case {
        const char* what;
        ZVAnyMap entry;
        const char* message;
    };
    // Each entry breaks one rule: a name field that contradicts the key, no readOnly field, or a
    // setter beside readOnly true. The texts are compared whole, so a reworded message has to be
    // changed here too.
    const Case cases[] = {
        {"name mismatch", with(writable(), PROPERTY_FIELD_NAME, ZVAny("other")),
         "Property key mismatch: expected 'gain', got 'other'"},
        {"no readOnly", ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)}},
         "Property `gain` is missing required `readOnly` declaration in its schema."},
        {"read-only with setter", with(readOnly(), PROPERTY_FIELD_SETTER, ZVAny([](const ZVAny&) {})),
         "Property `gain` is marked as read-only but has a setter defined."},
    };
    for (const auto& c : cases) {
        PropertyRegistry registry;
        // A valid entry holding 1.0 goes in first under the same name. Reading it back after the
        // refusal shows that the checks run before anything is replaced.
        registry.registerProperty("gain", with(writable(), PROPERTY_FIELD_VALUE, ZVAny(1.0f)));
        try {
            registry.registerProperty("gain", c.entry);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_FLOAT_EQ(ZVAny::convert<float>(registry.getPropertyValue("gain").value()), 1.0f) << c.what;
    }
}

TEST(PropertyRegistry, FillsInTheNameAndAcceptsAMatchingOne) {
    PropertyRegistry registry;
    registry.registerProperty("a", writable());
    registry.registerProperty("b", with(writable(), PROPERTY_FIELD_NAME, ZVAny("b")));
    for (const char* name : {"a", "b"}) {
        // Both entries must end up with a name field equal to their key, whether the registry
        // added it or the caller supplied it.
        ZVAnyMap entry = ZVAny::convert<ZVAnyMap>(registry.getProperty(name));
        EXPECT_EQ(entry.get<std::string>(PROPERTY_FIELD_NAME), name);
    }
    // For an unknown name getProperty answers an empty value, while getPropertyValue reports an
    // error.
    EXPECT_EQ(registry.getProperty("missing").type(), ZVAnyType::Empty);
}

TEST(PropertyRegistry, WarnsAboutADefaultOnAReadOnlyPropertyAndStoresIt) {
    // Has to exist before the registration, since the warning is logged during that call.
    test::CapturingLogDestination log(LogLevel::Warning);
    PropertyRegistry registry;
    registry.registerProperty("level", with(readOnly(), PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(0.0f)));
    // Unlike a setter on a read-only property, a default is not refused: the entry is stored and
    // one warning is logged.
    EXPECT_TRUE(registry.hasProperty("level"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, LogLevel::Warning);
    EXPECT_EQ(log.lines()[0].second,
              "Property `level` is marked as read-only and should not declare a default value.");
}

TEST(PropertyRegistry, ReadsResolveStoredValueThenGetterThenDelegate) {
    TableDelegate delegate;
    PropertyRegistry registry;
    registry.setValueDelegate(&delegate);
    bool getterCalled = false;
    // Would answer 2, so the 1 expected below can come only from the stored value, and the flag
    // shows that the getter was not even run.
    auto countingGetter = ZVAny([&]() -> ZVAny {
        getterCalled = true;
        return ZVAny(2);
    });

    registry.registerProperty("stored", with(with(writable(), PROPERTY_FIELD_VALUE, ZVAny(1)),
                                             PROPERTY_FIELD_GETTER, countingGetter));
    registry.registerProperty("plainGetter", with(writable(), PROPERTY_FIELD_GETTER, ZVAny([] { return ZVAny(3); })));
    // A getter may return a plain value or a Result. The error of the second kind must reach the
    // reader with its text unchanged.
    registry.registerProperty("resultGetter", with(writable(), PROPERTY_FIELD_GETTER,
                                                   ZVAny([]() -> Result<ZVAny> { return Error{"getter says no"}; })));
    // Registration accepts a getter that is not a function; the error comes when the property is
    // read.
    registry.registerProperty("textGetter", with(writable(), PROPERTY_FIELD_GETTER, ZVAny("not a function")));
    // Neither of these two has a value or a getter, so reads fall through to the delegate, which
    // answers 7 for the first and fails for the second.
    registry.registerProperty("known", writable());
    registry.registerProperty("unknown", writable());

    EXPECT_EQ(ZVAny::convert<int>(registry.getPropertyValue("stored").value()), 1);
    EXPECT_FALSE(getterCalled);
    EXPECT_EQ(ZVAny::convert<int>(registry.getPropertyValue("plainGetter").value()), 3);
    EXPECT_EQ(errorOf(registry.getPropertyValue("resultGetter")), "getter says no");
    EXPECT_EQ(errorOf(registry.getPropertyValue("textGetter")), "Getter for property `textGetter` is not callable.");
    EXPECT_EQ(delegate.calls, 0) << "a getter, callable or not, keeps the delegate out";
    EXPECT_EQ(ZVAny::convert<int>(registry.getPropertyValue("known").value()), 7);
    // The delegate's own text, no answer, is not passed on: the registry reports its general
    // message for a property without a value.
    EXPECT_EQ(errorOf(registry.getPropertyValue("unknown")), "Property `unknown` does not have a value.");
    EXPECT_EQ(errorOf(registry.getPropertyValue("missing")), "Property `missing` does not exist.");

    // Passing null detaches the delegate, so the property that answered 7 a moment ago now has no
    // source left.
    registry.setValueDelegate(nullptr);
    EXPECT_EQ(errorOf(registry.getPropertyValue("known")), "Property `known` does not have a value.");
}

TEST(PropertyRegistry, ListingsLeaveOutFailedReadsAndTheFunctionObjects) {
    PropertyRegistry registry;
    registry.registerProperty("getter", with(with(writable(), PROPERTY_FIELD_GETTER, ZVAny([] { return ZVAny(5); })),
                                             PROPERTY_FIELD_SETTER, ZVAny([](const ZVAny&) {})));
    registry.registerProperty("noValue", writable());

    // A property that cannot be read is left out of the values, but getProperties below still
    // lists it, just without a value field. That gives 1 entry here and 2 there.
    ZVAnyMap values = registry.getPropertyValues();
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(values.get<int>("getter"), 5);

    ZVAnyMap listing = registry.getProperties();
    ASSERT_EQ(listing.size(), 2u);
    ZVAnyMap getter = listing.get<ZVAnyMap>("getter");
    // The entry was registered without a value field; the 5 was obtained by calling the getter
    // while the listing was made.
    EXPECT_EQ(getter.get<int>(PROPERTY_FIELD_VALUE), 5);
    EXPECT_FALSE(getter.hasKey(PROPERTY_FIELD_GETTER));
    EXPECT_FALSE(getter.hasKey(PROPERTY_FIELD_SETTER));
    ZVAnyMap noValue = listing.get<ZVAnyMap>("noValue");
    EXPECT_FALSE(noValue.hasKey(PROPERTY_FIELD_VALUE));
    EXPECT_EQ(noValue.get<std::string>(PROPERTY_FIELD_NAME), "noValue");
}

TEST(PropertyRegistry, WritesGoOnlyThroughASetter) {
    PropertyRegistry registry;
    ZVAny lastWritten;
    // A setter that returns nothing counts as a success once it has run.
    registry.registerProperty("plain", with(writable(), PROPERTY_FIELD_SETTER,
                                            ZVAny([&](const ZVAny& v) { lastWritten = v; })));
    registry.registerProperty("checked", with(writable(), PROPERTY_FIELD_SETTER,
                                              ZVAny([](const ZVAny& v) -> Result<void> {
                                                  if (ZVAny::convert<float>(v) < 0)
                                                      return Error{"negative"};
                                                  return {};
                                              })));
    registry.registerProperty("fixed", with(writable(), PROPERTY_FIELD_VALUE, ZVAny(4)));
    registry.registerProperty("locked", readOnly());
    // As with getters, a setter that is not callable is accepted here and reported when it is
    // used.
    registry.registerProperty("badSetter", with(writable(), PROPERTY_FIELD_SETTER, ZVAny(12)));

    EXPECT_TRUE(registry.setPropertyValue("plain", ZVAny(9)).isSuccess());
    EXPECT_EQ(ZVAny::convert<int>(lastWritten), 9);
    EXPECT_TRUE(registry.setPropertyValue("checked", ZVAny(1.0f)).isSuccess());

    struct Case {
        const char* name;
        const char* message;
    };
    // The loop writes -1.0 to each name. Only checked looks at the number and refuses it for being
    // below zero; the other four are refused whatever the value is.
    const Case refusals[] = {
        {"checked", "negative"},
        {"fixed", "Property `fixed` does not have a value to set."},
        {"locked", "Property `locked` is read-only."},
        {"badSetter", "Setter for property `badSetter` is not callable."},
        {"missing", "Property `missing` does not exist."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(errorOf(registry.setPropertyValue(c.name, ZVAny(-1.0f))), c.message) << c.name;
    EXPECT_EQ(ZVAny::convert<int>(registry.getPropertyValue("fixed").value()), 4) << "a write never changes the value";
}

TEST(PropertyRegistry, RegisteringAgainReplacesTheWholeEntry) {
    PropertyRegistry registry;
    registry.registerProperty("p", with(writable(), PROPERTY_FIELD_GETTER, ZVAny([] { return ZVAny(1); })));
    registry.registerProperty("p", writable());
    // The second entry has no getter. Had the two been merged, the first getter would still answer
    // 1 here.
    EXPECT_EQ(errorOf(registry.getPropertyValue("p")), "Property `p` does not have a value.");
}

// The delegate answers through the object's own getValue, which may come straight back to the
// registry for the same name; the inner visit must fail rather than recurse forever.
TEST(PropertyRegistry, ADelegateThatComesBackForTheSameNameEndsWithNoValue) {
    struct Reentrant : PropertyRegistryValueDelegate {
        PropertyRegistry* registry = nullptr;
        int calls = 0;
        Result<ZVAny> getValueForProperty(const std::string& name) override {
            // Counts the visits, so the test can tell a single round from a recursion that ended
            // late.
            ++calls;
            return registry->getPropertyValue(name);
        }
    } delegate;
    PropertyRegistry registry;
    delegate.registry = &registry;
    registry.setValueDelegate(&delegate);
    registry.registerProperty("loop", writable());

    // The outer read asks the delegate, which raises calls to 1 and reads the same name again.
    // That inner read fails without asking the delegate, and its failure travels back out, so
    // calls stays at 1.
    EXPECT_EQ(errorOf(registry.getPropertyValue("loop")), "Property `loop` does not have a value.");
    EXPECT_EQ(delegate.calls, 1);
    // The mark is gone afterwards: the next read asks the delegate again.
    registry.getPropertyValue("loop");
    EXPECT_EQ(delegate.calls, 2);
}

TEST(PropertyRegistry, AGetterMayRegisterPropertiesWhileItRuns) {
    PropertyRegistry registry;
    registry.registerProperty("grow", with(writable(), PROPERTY_FIELD_GETTER, ZVAny([&registry] {
                                               // Adds an entry while the registry is in the middle
                                               // of reading grow, so a read must not rely on
                                               // references or iterators that an insertion could
                                               // invalidate.
                                               registry.registerProperty("added", writable());
                                               return ZVAny(1);
                                           })));
    EXPECT_TRUE(registry.getPropertyValue("grow").isSuccess());
    EXPECT_TRUE(registry.hasProperty("added"));
    // Listing runs the getter again, this time while the registry is working through its entries.
    // The name added exists by now, so this registration replaces an entry instead of inserting
    // one.
    EXPECT_NO_THROW(registry.getProperties());
}

// A setter may replace its own property, or end the registry it belongs to, while it runs: it
// keeps its captured state until it returns (the sanitizers catch a setter freed under its feet),
// also when the replacement happens in a nested write.
TEST(PropertyRegistry, ASetterMayReplaceItsOwnPropertyOrEndItsRegistryWhileItRuns) {
    std::vector<std::string> seen;
    auto registry = std::make_unique<PropertyRegistry>();
    const std::string label(64, 'x'); // held by value in every setter below, on the heap
    // This setter first replaces the entry it was called from and then reads its captured label.
    // If the replacement freed the running function, the label would be gone by the time it is
    // read.
    registry->registerProperty(
        "self", with(writable(), PROPERTY_FIELD_SETTER, ZVAny([&, label](const ZVAny& v) -> Result<void> {
                         registry->registerProperty("self", with(writable(), PROPERTY_FIELD_SETTER,
                                                                 ZVAny([&seen](const ZVAny&) { seen.push_back("new"); })));
                         seen.push_back(label + ZVAny::convert<std::string>(v));
                         return {};
                     })));
    // Writes to self from inside another setter, so two setters are active when the inner one
    // replaces its property, and the outer one still needs its own label afterwards.
    registry->registerProperty(
        "outer", with(writable(), PROPERTY_FIELD_SETTER, ZVAny([&, label](const ZVAny&) -> Result<void> {
                          EXPECT_TRUE(registry->setPropertyValue("self", ZVAny(std::string("!"))).isSuccess());
                          seen.push_back(label + "outer");
                          return {};
                      })));
    registry->registerProperty("end", with(writable(), PROPERTY_FIELD_SETTER, ZVAny([&, label](const ZVAny&) {
                                               // Destroys the registry whose setPropertyValue is
                                               // still on the call stack. The setter's captures
                                               // must survive until it returns, and the registry's
                                               // code must not touch its members after that.
                                               registry.reset();
                                               seen.push_back(label + "end");
                                           })));

    // The first write runs the original setter, which records the label with 1 and installs the
    // replacement. The second write therefore reaches the replacement and records new.
    EXPECT_TRUE(registry->setPropertyValue("self", ZVAny(std::string("1"))).isSuccess());
    EXPECT_TRUE(registry->setPropertyValue("self", ZVAny(std::string("2"))).isSuccess());
    // Puts a self-replacing setter back for the nested write, since the writes above left one that
    // does not replace itself. This one swaps in an entry without any setter.
    registry->registerProperty(
        "self", with(writable(), PROPERTY_FIELD_SETTER, ZVAny([&, label](const ZVAny& v) -> Result<void> {
                         registry->registerProperty("self", writable());
                         seen.push_back(label + ZVAny::convert<std::string>(v));
                         return {};
                     })));
    // The nested write records the label with ! before the outer setter adds its own line, which
    // fixes their order in the expected list.
    EXPECT_TRUE(registry->setPropertyValue("outer", ZVAny(0)).isSuccess());
    EXPECT_TRUE(registry->setPropertyValue("end", ZVAny(0)).isSuccess());
    EXPECT_EQ(registry, nullptr);
    const std::vector<std::string> expected = {label + "1", "new", label + "!", label + "outer", label + "end"};
    EXPECT_EQ(seen, expected);
}

// Objects of one class share their schema entries and keep only their own fields; every answer
// must be the one the merged entry gives when registered whole.
TEST(PropertyRegistry, ASharedEntryWithOwnFieldsAnswersAsTheMergedEntryDoes) {
    // Captured by reference in both accessors, so what the setter writes the getter returns. Both
    // registries in the accessors case work on this one variable.
    int stored = 0;
    const ZVAny getter([&stored]() -> Result<ZVAny> { return makeSuccess(ZVAny(stored)); });
    const ZVAny setter([&stored](const ZVAny& v) -> Result<void> {
        stored = ZVAny::convert<int>(v);
        return {};
    });
    struct Case {
        const char* what;
        ZVAnyMap shared;
        SchemaFields own;
    };
    // The cases cover own fields added to a shared entry, an own value over a shared one, and
    // entries used with no own fields. The last one has no value and no getter, so its reads go to
    // the delegate, which does not know p and fails.
    const std::vector<Case> cases = {
        {"accessors",
         with(writable(), PROPERTY_FIELD_DESCRIPTION, ZVAny("d")),
         {{PROPERTY_FIELD_GETTER, getter}, {PROPERTY_FIELD_SETTER, setter}}},
        {"own value", readOnly(), {{PROPERTY_FIELD_VALUE, ZVAny(3u)}}},
        {"own value hides shared",
         with(readOnly(), PROPERTY_FIELD_VALUE, ZVAny(1)),
         {{PROPERTY_FIELD_VALUE, ZVAny(4)}}},
        {"shared getter", with(writable(), PROPERTY_FIELD_GETTER, ZVAny([] { return ZVAny(6); })), {}},
        {"named", with(writable(), PROPERTY_FIELD_NAME, ZVAny("p")), {}},
        {"delegated", writable(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the reference entry by laying the own fields over the shared ones. In the case
        // with a shared value of 1 and an own value of 4, set leaves 4, and the split registration
        // has to answer 4 as well.
        ZVAnyMap merged = c.shared;
        for (const auto& [field, value] : c.own)
            merged.set(field, value);
        TableDelegate delegate;
        PropertyRegistry whole, split;
        whole.setValueDelegate(&delegate);
        split.setValueDelegate(&delegate);
        whole.registerProperty("p", merged);
        // A separate copy goes to the registry, so c.shared stays untouched as the standard for
        // the last check of the loop.
        const auto shared = std::make_shared<const ZVAnyMap>(c.shared);
        split.registerProperty("p", shared, c.own);

        EXPECT_EQ(ZVAnyMap::mapToJson(split.getProperties()), ZVAnyMap::mapToJson(whole.getProperties()));
        EXPECT_EQ(ZVAnyMap::mapToJson(split.getPropertyValues()),
                  ZVAnyMap::mapToJson(whole.getPropertyValues()));
        // Looks at the entry as getProperty gives it. Matching keys in matching order mean that a
        // caller cannot tell from the fields which ones were shared.
        EXPECT_EQ(keysOf(ZVAny::convert<ZVAnyMap>(split.getProperty("p"))),
                  keysOf(ZVAny::convert<ZVAnyMap>(whole.getProperty("p"))));
        // Read-only cases must be refused with the same text in both registries, as must the
        // writable ones without a setter. In the accessors case both writes store 9.
        EXPECT_EQ(errorOf(split.setPropertyValue("p", ZVAny(9))),
                  errorOf(whole.setPropertyValue("p", ZVAny(9))));
        EXPECT_EQ(keysOf(*shared), keysOf(c.shared)) << "the shared entry is kept as it was";
    }
}

TEST(PropertyRegistry, ASharedEntryIsRefusedAsTheMergedEntryWouldBe) {
    // Listens during the refusals too. As a single line is expected at the end, a refused
    // registration must not log a warning.
    test::CapturingLogDestination log(LogLevel::Warning);
    // Used by the refused setter case and again by the registration at the end, so one shared
    // entry serves both with different own fields.
    const auto readOnlyEntry = std::make_shared<const ZVAnyMap>(readOnly());
    struct Case {
        const char* what;
        std::shared_ptr<const ZVAnyMap> shared;
        SchemaFields own;
        const char* message;
    };
    // The rules apply to the two parts taken together: a wrong name is caught on either side, and
    // an own setter clashes with a readOnly flag that only the shared part holds.
    const Case cases[] = {
        {"shared name",
         std::make_shared<const ZVAnyMap>(with(writable(), PROPERTY_FIELD_NAME, ZVAny("other"))),
         {},
         "Property key mismatch: expected 'gain', got 'other'"},
        {"own name",
         std::make_shared<const ZVAnyMap>(writable()),
         {{PROPERTY_FIELD_NAME, ZVAny("other")}},
         "Property key mismatch: expected 'gain', got 'other'"},
        {"no readOnly",
         std::make_shared<const ZVAnyMap>(ZVAnyMap{}),
         {},
         "Property `gain` is missing required `readOnly` declaration in its schema."},
        {"own setter on a read-only entry",
         readOnlyEntry,
         {{PROPERTY_FIELD_SETTER, ZVAny([](const ZVAny&) {})}},
         "Property `gain` is marked as read-only but has a setter defined."},
    };
    for (const Case& c : cases) {
        PropertyRegistry registry;
        try {
            registry.registerProperty("gain", c.shared, c.own);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        // The registry started empty, so the refused name must be unknown afterwards and not half
        // registered.
        EXPECT_FALSE(registry.hasProperty("gain")) << c.what;
    }

    PropertyRegistry registry;
    // The default comes from the own fields and readOnly from the shared entry, yet the warning
    // must be the same as for a whole entry.
    registry.registerProperty("level", readOnlyEntry, {{PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(0)}});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              "Property `level` is marked as read-only and should not declare a default value.");
}

TEST(PropertyRegistry, RegistriesSharingAnEntryKeepTheirOwnFields) {
    const auto shared = std::make_shared<const ZVAnyMap>(readOnly());
    PropertyRegistry first, second;
    first.registerProperty("n", shared, {{PROPERTY_FIELD_VALUE, ZVAny(1)}});
    second.registerProperty("n", shared, {{PROPERTY_FIELD_VALUE, ZVAny(2)}});
    // Registering again with the same shared entry replaces the own value 1 by 3 in this registry;
    // the 2 held by the other one must not move.
    first.registerProperty("n", shared, {{PROPERTY_FIELD_VALUE, ZVAny(3)}});
    EXPECT_EQ(ZVAny::convert<int>(first.getPropertyValue("n").value()), 3);
    EXPECT_EQ(ZVAny::convert<int>(second.getPropertyValue("n").value()), 2);
    EXPECT_FALSE(shared->hasKey(PROPERTY_FIELD_VALUE));
}

// Names that share a length and many bytes, short and long, on a registry small enough for the
// quick name index and on one past it: every write and read reaches its own property and no
// other, and a name that only resembles a registered one is unknown.
TEST(PropertyRegistry, NamesAlikeInLengthAndBytesReachTheirOwnProperties) {
    // Names of one length differ in the first, a middle or the last byte, as gain does from xain
    // and gaim. Others extend a shorter name by a byte or more, as gain and gains, so neither the
    // length nor a common beginning is enough to tell them apart. The empty name is a valid key as
    // well.
    const std::vector<std::string> names = {
        "",          "a",          "b",         "ab",        "ba",          "abc",       "axc",
        "abd",       "gain",       "gaim",      "xain",      "gains",       "gainz",     "abcdefg",
        "abcXefg",   "abcdefX",    "Xbcdefg",   "abcdefgh",  "abcdefgX",    "abcdefghi", "abcdefghj",
        "abcdefghij", "abcdefgh-ij", "abcdefgh-iX", "rampDurationMs", "rampDurationMt"};
    // With no fillers the registry holds the 26 names; with 40 it holds 66.
    for (const std::size_t extra : {std::size_t{0}, std::size_t{40}}) {
        SCOPED_TRACE(extra == 0 ? "small registry" : "large registry");
        PropertyRegistry registry;
        std::map<std::string, float> written;
        for (std::size_t i = 0; i < extra; ++i)
            registry.registerProperty("filler" + std::to_string(i), writable());
        for (const std::string& name : names)
            registry.registerProperty(name, with(writable(), PROPERTY_FIELD_SETTER,
                                                 ZVAny([&written, name](const ZVAny& v) {
                                                     // The setter holds its own copy of the name, so it
                                                     // records which property's setter ran, whatever name
                                                     // the write was made with.
                                                     written[name] = ZVAny::convert<float>(v);
                                                 })));
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(registry.hasProperty(names[i])) << names[i];
            // The value is the name's position in the list and so is unique. A write that landed
            // on the wrong property would show as a wrong number below.
            ASSERT_TRUE(registry.setPropertyValue(names[i], ZVAny(static_cast<float>(i))).isSuccess()) << names[i];
        }
        // Must come before the loop below, because indexing the map there would insert a 0 for a
        // missing name and hide the gap.
        ASSERT_EQ(written.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(written[names[i]], static_cast<float>(i)) << names[i];
        // None of these is registered, but each has the length of some registered name, and most
        // differ from one in a single byte: abe from abc, gaio from gain, abcdefgh-iY from
        // abcdefgh-iX.
        for (const char* unknown : {"c", "aa", "abe", "gaio", "abcdefY", "abcdefgY", "abcdefghk", "abcdefgh-iY"}) {
            EXPECT_FALSE(registry.hasProperty(unknown)) << unknown;
            // For an unknown name this call answers an empty optional, where setPropertyValue
            // would report an error.
            EXPECT_FALSE(registry.setPropertyValueIfRegistered(unknown, ZVAny(1.0f)).has_value()) << unknown;
        }
    }
}

// A setter's conversion that fails says what the property takes, from its entry's type, for every
// type and both kinds of setter: never the conversion's own "bad any_cast". It is still the
// conversion's kind of exception, so callers that catch that still do.
TEST(PropertyRegistry, AValueOfTheWrongTypeIsRefusedWithWhatThePropertyTakes) {
    struct Case {
        const char* type;
        ZVAny value;
        std::function<void(const ZVAny&)> convert;
        const char* error;
    };
    // Each value is one its conversion cannot take, such as the text half for a number or 3 for an
    // object. The message depends on the declared type, so type, conversion and text have to be
    // kept in step within a row.
    const Case cases[] = {
        {PROPERTY_TYPE_FLOAT, ZVAny("half"), [](const ZVAny& v) { (void)ZVAny::convert<float>(v); },
         "Value for 'x' must be a number."},
        {PROPERTY_TYPE_INT, ZVAny(ZVAnyMap()), [](const ZVAny& v) { (void)ZVAny::convert<int>(v); },
         "Value for 'x' must be a whole number."},
        {PROPERTY_TYPE_BOOLEAN, ZVAny(ZVAnyVector()), [](const ZVAny& v) { (void)ZVAny::convert<bool>(v); },
         "Value for 'x' must be true or false."},
        {PROPERTY_TYPE_STRING, ZVAny(ZVAnyMap()), [](const ZVAny& v) { (void)ZVAny::convert<std::string>(v); },
         "Value for 'x' must be a text."},
        {PROPERTY_TYPE_OBJECT, ZVAny(3), [](const ZVAny& v) { (void)ZVAny::convert<ZVAnyMap>(v); },
         "Value for 'x' must be an object."},
    };
    for (const Case& c : cases) {
        // Both kinds of setter let the conversion's exception escape, even the one that could
        // return an error, so the rewording is needed on both paths.
        for (const bool withResult : {true, false}) {
            PropertyRegistry registry;
            // Captures the case by reference, which holds because cases outlives the registry made
            // inside this loop.
            const ZVAny setter = withResult ? ZVAny(ZVAnySetterWithResult([&c](const ZVAny& v) -> Result<void> {
                                                  c.convert(v);
                                                  return {};
                                              }))
                                            : ZVAny(ZVAnySetter([&c](const ZVAny& v) { c.convert(v); }));
            registry.registerProperty(
                "x", ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(c.type)}, {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                              {PROPERTY_FIELD_SETTER, setter}});
            // Stays in place if nothing is thrown, so a write that returns normally fails the
            // comparison below with a readable text.
            std::string thrown = "(nothing thrown)";
            try {
                (void)registry.setPropertyValue("x", c.value);
            } catch (const std::bad_any_cast& e) {
                // Catching std::bad_any_cast checks the kind of exception and comparing what()
                // checks the new wording. An exception of another type would escape this handler
                // and fail the test.
                thrown = e.what();
            }
            EXPECT_EQ(thrown, c.error) << c.type;
        }
    }
}
