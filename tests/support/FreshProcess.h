#pragma once

// For tests of what happens once per process (SDK start-up, process-wide counters and tables):
// such a test starts with
//
//     if (!test::inFreshProcess()) return;
//
// and its body then always runs in a process that runs nothing else. When this process runs only
// the calling test (as ctest runs each test alone), that is this process and the call answers true.
// Otherwise (the whole program run as one process) it runs the test again in a new process of this
// program filtered to the test alone, reports that run's failures as this test's, and answers
// false, so the caller returns at once.

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zentrova::test {

inline bool inFreshProcess() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1)
        return true;
    const ::testing::TestInfo& info = *unit.current_test_info();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    // The child selects the test by its filter alone: no sharding may drop it.
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_TOTAL_SHARDS");
    const ToolResult run = runTool({"/proc/self/exe", "--gtest_filter=" + name}, 120);
    const bool ranIt = run.out.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (run.exitCode != 0 || !ranIt)
        ADD_FAILURE() << name << " in a process of its own (exit code " << run.exitCode << "):\n"
                      << run.out << run.err;
    return false;
}

} // namespace zentrova::test
