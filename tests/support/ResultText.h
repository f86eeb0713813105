#pragma once

// A result's error message for a test's assertions and their failure messages.

#include <zentrova/core/Result.h>

#include <string>

namespace zentrova::test {

// "(success)" when the result holds no error, so a comparison with the expected message fails
// naming what happened instead.
template <typename T> std::string errorOf(const Result<T>& result) {
    return result.isError() ? result.error().message : "(success)";
}

} // namespace zentrova::test
