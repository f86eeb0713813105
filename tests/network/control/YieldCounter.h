#pragma once

// Counts the calls to sched_yield (what std::this_thread::yield calls) of the threads a test
// watches. A thread that waits for work by yielding gives its core to anything else ready there
// for a whole time slice each time; the server's threads must sleep instead. The test program
// that includes this defines sched_yield itself (YieldCounter.cpp, added to it by Extra.cmake),
// so the library's calls come here first; they still yield.

namespace zentrova::test {

// From now on, count the yields of every thread but the calling one (a test's own waits).
void countYieldsOfOtherThreads();
// From now on, count the yields of the thread with this kernel id only.
void countYieldsOfThread(long tid);
// Yields counted since the last countYields... call.
long countedYields();

} // namespace zentrova::test
