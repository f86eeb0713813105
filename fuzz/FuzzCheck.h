#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A broken invariant is a finding: say which and abort, so libFuzzer keeps the input and the seed
// replay fails.
#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)

// A fresh directory of its own below $TMPDIR (or /tmp), for a target that works on files; the
// target removes it.
inline std::string makeScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentrova-fuzz-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    FUZZ_CHECK(::mkdtemp(text.data()) != nullptr);
    return text.data();
}
