// A library the host loads on first use, first used by several threads at once: each finds the
// same function, loaded once; a library that cannot be loaded gives each the same one-line reason.
#include "zentrova/LazyLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

using zentrova::host::LazyLibrary;

namespace {

constexpr int kThreads = 8;

// Runs `each` on kThreads threads released together.
template <typename Each>
void together(Each each) {
    std::latch ready(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            each(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

TEST(LazyLibraryThreads, ThreadsThatCallFirstTogetherFindTheSameFunction) {
    // libz: a small C library of the system that this program does not link.
    LazyLibrary library("libz.so.1", "compressed data");
    std::vector<void*> found(kThreads, nullptr);
    together([&](int t) { found[size_t(t)] = library.entryPoint("zlibVersion"); });
    EXPECT_TRUE(library.loaded());
    void* handle = ::dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    void* real = ::dlsym(handle, "zlibVersion");
    ::dlclose(handle);
    for (void* each : found)
        EXPECT_EQ(each, real);
}

TEST(LazyLibraryThreads, ALibraryThatCannotBeLoadedIsRefusedToEveryThread) {
    LazyLibrary library("libzentrova-absent.so.0", "nothing at all");
    std::vector<std::string> errors(kThreads);
    std::vector<int> loaded(kThreads, -1);
    together([&](int t) { loaded[size_t(t)] = library.load(errors[size_t(t)]) ? 1 : 0; });
    EXPECT_FALSE(library.loaded());
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(loaded[size_t(t)], 0);
        EXPECT_EQ(errors[size_t(t)].rfind("cannot load libzentrova-absent.so.0, which nothing at all need: ", 0), 0u)
            << errors[size_t(t)];
        EXPECT_EQ(errors[size_t(t)].find('\n'), std::string::npos);
    }
}
