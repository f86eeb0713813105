#pragma once

#include <zentrova/core/Error.h>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace zentrova {

class ZVAny;

// The outcome of a fallible operation: the value of a success or the Error of a failure. Test
// isSuccess()/isError() before reading either side; reading the wrong side throws
// std::runtime_error. Plain value type: copying copies what it holds (a ZVAny deeply); moving
// moves it.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    // Lets `return "id";` build a Result<std::string> and `return 5;` a Result<ZVAny>.
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_constructible_v<T, U &&>)
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool isSuccess() const { return state_.index() == 0; }
    bool isError() const { return state_.index() == 1; }

    // A copy of the value (moved out of a Result about to go); throws std::runtime_error on a
    // failure.
    T value() const& {
        if (!isSuccess())
            throw std::runtime_error("Result does not contain a value, operation failed.");
        return std::get<0>(state_);
    }
    T value() && {
        if (!isSuccess())
            throw std::runtime_error("Result does not contain a value, operation failed.");
        return std::move(std::get<0>(state_));
    }

    // A copy of the error; throws std::runtime_error on a success.
    Error error() const {
        if (!isError())
            throw std::runtime_error("Result does not contain an error, operation was successful.");
        return std::get<1>(state_);
    }

    // The same outcome with the value wrapped in a ZVAny (defined with ZVAny, which needs this
    // header first).
    Result<ZVAny> toAny() const;

private:
    std::variant<T, Error> state_;
};

// A successful Result<void> holds nothing: `return {};` reports success.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return state_.index() == 0; }
    bool isError() const { return state_.index() == 1; }

    // Only checks: throws std::runtime_error on a failure.
    void value() const {
        if (!isSuccess())
            throw std::runtime_error("Result does not contain a value, operation failed.");
    }

    Error error() const {
        if (!isError())
            throw std::runtime_error("Result does not contain an error, operation was successful.");
        return std::get<1>(state_);
    }

    // A success gives an Empty value.
    Result<ZVAny> toAny() const;

private:
    std::variant<std::monostate, Error> state_;
};

template <typename T>
Result<T> makeSuccess(T value) {
    return Result<T>(std::move(value));
}

} // namespace zentrova

// toAny() is defined with ZVAny, which includes this header first.
#include <zentrova/core/ZVAny.h>
