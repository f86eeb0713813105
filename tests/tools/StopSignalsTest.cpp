// The host's stop signals, in a child process of their own: the first SIGINT, SIGTERM or SIGHUP is
// only noted, for the command to stop between blocks; a second one ends the process as the
// signal's default would, so a stop that hangs can always be cut short.
#include "zentrova/StopSignals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

using zentrova::host::StopSignals;

namespace {

// Every child here starts from the default actions, as a command started from a terminal does,
// whatever a runner started in the background hands down.
void startFromDefaults() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, SIG_DFL);
}

struct SignalPair {
    int first;
    int second;
};

class StopSignalsTest : public ::testing::TestWithParam<SignalPair> {};

} // namespace

TEST_P(StopSignalsTest, TheFirstIsNotedAndTheSecondEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalPair pair = GetParam();
    EXPECT_EXIT(
        {
            startFromDefaults();
            StopSignals::install();
            if (StopSignals::received() != 0)
                _exit(1);
            raise(pair.first);
            if (StopSignals::received() != pair.first)
                _exit(2);
            raise(pair.second);
            _exit(3); // still alive after the second signal
        },
        ::testing::KilledBySignal(pair.second), "");
}

INSTANTIATE_TEST_SUITE_P(Pairs, StopSignalsTest,
                         ::testing::Values(SignalPair{SIGINT, SIGINT}, SignalPair{SIGTERM, SIGTERM},
                                           SignalPair{SIGINT, SIGTERM}, SignalPair{SIGTERM, SIGINT},
                                           SignalPair{SIGHUP, SIGHUP}, SignalPair{SIGHUP, SIGINT},
                                           SignalPair{SIGINT, SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalPair>& info) {
                             return StopSignals::name(info.param.first) + "Then" +
                                    StopSignals::name(info.param.second);
                         });

// A signal ignored at start stays ignored; the others still stop the command. Under nohup the
// terminal closing stops nothing; a background job of a shell without job control starts with
// SIGINT ignored, so the Ctrl-C typed for the foreground command must not stop it.
class StopSignalsIgnoredAtStartTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalsIgnoredAtStartTest, StaysIgnoredWhileTheOthersStillStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int ignored = GetParam();
    EXPECT_EXIT(
        {
            startFromDefaults();
            signal(ignored, SIG_IGN);
            StopSignals::install();
            const sigset_t stops = StopSignals::set();
            for (const int stop : {SIGINT, SIGTERM, SIGHUP})
                if (sigismember(&stops, stop) != (stop == ignored ? 0 : 1))
                    _exit(1);
            raise(ignored);
            if (StopSignals::received() != 0)
                _exit(2);
            raise(SIGTERM);
            _exit(StopSignals::received() == SIGTERM ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsIgnoredAtStartTest, ::testing::Values(SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return StopSignals::name(info.param); });

// The stop action runs once a first stop signal is noted, whether the signal comes to the handler
// or to a thread that takes it with sigwait (deliver), and at once when the signal came before the
// action was set; a second signal still ends the process.
namespace {

std::atomic<int> actionRuns{0};

void countRun() {
    actionRuns.fetch_add(1);
}

struct StopActionCase {
    const char* name;
    bool signalFirst;  // the signal comes before the action is set
    bool byDelivery;   // taken with sigwait and handed to deliver(), not by the handler
};

class StopSignalsActionTest : public ::testing::TestWithParam<StopActionCase> {};

} // namespace

TEST_P(StopSignalsActionTest, RunsOnceTheFirstSignalIsNoted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StopActionCase c = GetParam();
    EXPECT_EXIT(
        {
            startFromDefaults();
            StopSignals::install();
            auto stop = [&] {
                if (!c.byDelivery) {
                    raise(SIGTERM);
                    return;
                }
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &only, nullptr);
                raise(SIGTERM);
                int taken = 0;
                if (sigwait(&only, &taken) != 0 || taken != SIGTERM)
                    _exit(1);
                StopSignals::deliver(taken);
            };
            if (c.signalFirst)
                stop();
            if (actionRuns.load() != 0)
                _exit(2);
            StopSignals::setStopAction(&countRun);
            if (!c.signalFirst) {
                if (actionRuns.load() != 0)
                    _exit(3);
                stop();
            }
            if (actionRuns.load() != 1 || StopSignals::received() != SIGTERM)
                _exit(4);
            raise(SIGINT);
            _exit(5); // still alive after the second signal
        },
        ::testing::KilledBySignal(SIGINT), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignalsActionTest,
                         ::testing::Values(StopActionCase{"SetThenSignalled", false, false},
                                           StopActionCase{"SignalledThenSet", true, false},
                                           StopActionCase{"SetThenDelivered", false, true},
                                           StopActionCase{"DeliveredThenSet", true, true}),
                         [](const ::testing::TestParamInfo<StopActionCase>& info) { return info.param.name; });
