#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding: say which and abort, so libFuzzer keeps the input and the seed
// replay fails.
#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)
