// The host's stop signals, in a child process of their own: the first SIGINT, SIGTERM or SIGHUP is
// only noted, for the command to stop between blocks; a second one ends the process as the
// signal's default would, so a stop that hangs can always be cut short.
#include "zentrova/StopSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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

// Started under nohup: the terminal closing stops nothing, SIGINT and SIGTERM still do.
TEST(StopSignalsUnderNohupTest, AnIgnoredSigHupStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startFromDefaults();
            signal(SIGHUP, SIG_IGN);
            StopSignals::install();
            const sigset_t stops = StopSignals::set();
            if (sigismember(&stops, SIGHUP) != 0 || sigismember(&stops, SIGINT) != 1)
                _exit(1);
            raise(SIGHUP);
            if (StopSignals::received() != 0)
                _exit(2);
            raise(SIGTERM);
            _exit(StopSignals::received() == SIGTERM ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// A background job of a shell without job control starts with SIGINT ignored: the Ctrl-C typed for
// the foreground command must not stop it, and SIGTERM still does.
TEST(StopSignalsInTheBackgroundTest, AnIgnoredSigIntStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startFromDefaults();
            signal(SIGINT, SIG_IGN);
            StopSignals::install();
            const sigset_t stops = StopSignals::set();
            if (sigismember(&stops, SIGINT) != 0 || sigismember(&stops, SIGTERM) != 1 ||
                sigismember(&stops, SIGHUP) != 1)
                _exit(1);
            raise(SIGINT);
            if (StopSignals::received() != 0)
                _exit(2);
            raise(SIGTERM);
            _exit(StopSignals::received() == SIGTERM ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
