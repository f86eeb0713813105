/*
 * Pins down the contract of Result: it holds either a value or an error, and reading the wrong one
 * throws a runtime_error with a fixed text. Small factory functions return results through
 * implicit conversion, as callers would, and runtimeErrorText turns a throw into a string to
 * compare. The later tests cover copies and the conversion to ZVAny.
 */
#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>

#include <gtest/gtest.h>

#include <string>

namespace zentrova {
namespace {

// Returns the text of a runtime_error thrown by f, or a marker that equals neither expected
// message, so a missing throw shows up in the comparison. Other exception types pass through and
// fail the test.
template <typename F>
std::string runtimeErrorText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

const std::string kNoValue = "Result does not contain a value, operation failed.";
const std::string kNoError = "Result does not contain an error, operation was successful.";

Result<void> succeedVoid() { return {}; }
Result<void> failVoid() { return Error{"Unknown key 'gain'"}; }
// A literal needs one user conversion to become a std::string, and C++ allows only one per
// implicit conversion, so Result itself has to accept types convertible to its value.
Result<std::string> createId() { return "node1"; }
Result<unsigned int> listenerId() { return 7u; }

TEST(Result, VoidSuccessChecksWithoutThrowingAndHasNoError) {
    Result<void> r = succeedVoid();
    EXPECT_TRUE(r.isSuccess());
    EXPECT_FALSE(r.isError());
    // With no value to return, value() on a void result serves purely as a success check.
    EXPECT_NO_THROW(r.value());
    EXPECT_EQ(runtimeErrorText([&] { r.error(); }), kNoError);
}

TEST(Result, VoidFailureCarriesItsMessage) {
    Result<void> r = failVoid();
    EXPECT_TRUE(r.isError());
    EXPECT_FALSE(r.isSuccess());
    EXPECT_EQ(r.error().message, "Unknown key 'gain'");
    EXPECT_EQ(runtimeErrorText([&] { r.value(); }), kNoValue);
}

TEST(Result, ValueSuccessReturnsCopiesAndRefusesErrorRead) {
    Result<std::string> id = createId();
    ASSERT_TRUE(id.isSuccess());
    EXPECT_EQ(id.value(), "node1");
    EXPECT_EQ(runtimeErrorText([&] { id.error(); }), kNoError);
    EXPECT_EQ(listenerId().value(), 7u);
}

// The failed read must not disturb the result: the error is still readable afterwards.
TEST(Result, ValueFailureThrowsOnValueReadAndKeepsItsState) {
    Result<std::string> r = Error{"x"};
    EXPECT_EQ(runtimeErrorText([&] { r.value(); }), kNoValue);
    EXPECT_TRUE(r.isError());
    EXPECT_EQ(r.error().message, "x");
}

TEST(Result, CopiesAreIndependent) {
    Result<std::string> a = makeSuccess<std::string>("one");
    Result<std::string> b = a;
    // Turns b from a success into a failure, which must not reach a, the result it was copied
    // from.
    b = Result<std::string>(Error{"gone"});
    EXPECT_EQ(a.value(), "one");
    EXPECT_EQ(b.error().message, "gone");
}

TEST(Result, MakeSuccessBuildsASuccess) {
    auto r = makeSuccess(3u);
    static_assert(std::is_same_v<decltype(r), Result<unsigned int>>);
    EXPECT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value(), 3u);
}

TEST(Result, ToAnyWrapsTheValueAndKeepsTheError) {
    const Result<ZVAny> id = createId().toAny();
    ASSERT_TRUE(id.isSuccess());
    EXPECT_EQ(id.value().type(), ZVAnyType::String);
    EXPECT_EQ(ZVAny::convert<std::string>(id.value()), "node1");

    // A void success has no value to wrap, so it becomes a success holding an Empty ZVAny.
    const Result<ZVAny> done = succeedVoid().toAny();
    ASSERT_TRUE(done.isSuccess());
    EXPECT_EQ(done.value().type(), ZVAnyType::Empty);

    EXPECT_EQ(failVoid().toAny().error().message, "Unknown key 'gain'");
    EXPECT_EQ(Result<std::string>(Error{"no id"}).toAny().error().message, "no id");
}

// Neither changing the source map to 2 nor overwriting the copy got from value() may reach the
// stored map, which still gives 1.
TEST(Result, MakeSuccessOfAMapHoldsAnIndependentCopy) {
    ZVAnyMap map{{"a", 1}};
    const Result<ZVAny> r = makeSuccess<ZVAny>(ZVAny(map));
    map.set("a", 2);
    ZVAny first = r.value();
    first = ZVAny(0);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(r.value()).get<int>("a"), 1);
}

TEST(Result, ConvertsPlainValuesIntoAValueResult) {
    const auto answer = []() -> Result<ZVAny> { return 5; };
    EXPECT_EQ(ZVAny::convert<int>(answer().value()), 5);
}

} // namespace
} // namespace zentrova
