// Every command reads its options one way, as a user meets them: an unknown option is named, a
// missing value is said to be missing (never taken from the option after it), and a number is
// decimal, refused with its unit and range otherwise, the help saying the same.
#include "HostTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zentrova::test;

namespace {
namespace host_options {

class HostOptionsTest : public HostTest {};

struct Mistake {
    std::vector<std::string> arguments;
    std::string reason; // the first line, after "zentrova: "
};

TEST_F(HostOptionsTest, EachMistakeIsNamedInOneLineWithExitTwo) {
    const std::string seconds86400 = "it takes a decimal number of seconds from 0 to 86400";
    const Mistake mistakes[] = {
        // Unknown options and words, by name.
        {{"serve", "--bogus"}, "unknown option '--bogus' for serve"},
        {{"serve", "--port", "0", "stray"}, "unknown option 'stray' for serve"},
        {{"rpc", "--bogus"}, "unknown option '--bogus' for rpc"},
        {{"rpc", "a.jsonl", "b.jsonl"}, "rpc takes at most one file"},
        {{"render", kGraph, "--bogus"}, "unknown option '--bogus' for render"},
        {{"play", "--graph", kGraph, "--bogus"}, "unknown option '--bogus' for play"},
        // A missing value, at the end or with the next option in its place.
        {{"serve", "--origin", "--port", "0"}, "missing value for '--origin'"},
        {{"serve", "--host", "--max-engines", "3"}, "missing value for '--host'"},
        {{"serve", "--port"}, "missing value for '--port'"},
        {{"render", kGraph, "-o", "--seconds", "1"}, "missing value for '-o'"},
        {{"play", "--graph", "--sine", "440"}, "missing value for '--graph'"},
        // Numbers: decimal digits only, in range, with the unit and range said.
        {{"serve", "--send-stall-seconds", "0x10"}, "invalid value '0x10' for '--send-stall-seconds': " + seconds86400},
        {{"serve", "--send-stall-seconds", "1e9"}, "invalid value '1e9' for '--send-stall-seconds': " + seconds86400},
        {{"serve", "--send-stall-seconds", "86400.5"},
         "invalid value '86400.5' for '--send-stall-seconds': " + seconds86400},
        {{"serve", "--head-timeout-seconds", "inf"}, "invalid value 'inf' for '--head-timeout-seconds': " + seconds86400},
        {{"serve", "--max-engines", "4294967296"},
         "invalid value '4294967296' for '--max-engines': it takes a whole number from 0 to 4294967295"},
        {{"serve", "--max-engines", "+3"}, "invalid value '+3' for '--max-engines': it takes a whole number from 0 to 4294967295"},
        {{"serve", "--max-output-bytes", "1.5"},
         "invalid value '1.5' for '--max-output-bytes': it takes a whole number of bytes from 0 to 18446744073709551615"},
        {{"serve", "--max-render-seconds", "-1"},
         "invalid value '-1' for '--max-render-seconds': it takes a decimal number of seconds, 0 or more"},
        {{"serve", "--port", "0x10"},
         "invalid value '0x10' for '--port': it takes a whole number from 0 to 65535 (0 picks a free port)"},
        {{"render", kGraph, "--seconds", "1e3"},
         "invalid value '1e3' for '--seconds': it takes a number of seconds, 0 (until the inputs end) or more"},
        {{"render", kGraph, "--channels", "0x2"}, "invalid value '0x2' for '--channels': it takes a whole number from 1 to 1024"},
        {{"play", "--graph", kGraph, "--seconds", "1e3"},
         "invalid value '1e3' for '--seconds': it takes a number of seconds, 0 (until the inputs end) or more"},
        {{"play", "--graph", kGraph, "--sine", "0x10", "--seconds", "1"},
         "invalid value '0x10' for '--sine': it takes a decimal number of Hz above 0"},
    };
    for (const Mistake& mistake : mistakes) {
        std::string shown;
        for (const std::string& argument : mistake.arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        const HostResult r = host(mistake.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zentrova: " + mistake.reason + "\ntry 'zentrova " + mistake.arguments[0] + " --help'\n");
    }
}

// What the help says each limit takes is what its refusal says: one reading, said once.
TEST_F(HostOptionsTest, ServeHelpSaysWhatEachLimitTakesAsItsRefusalDoes) {
    const std::vector<std::string> help = host({"serve", "--help"}).lines;
    size_t limits = 0;
    for (const std::string& line : help) {
        if (line.rfind("  --max-", 0) != 0 && line.find("-seconds S ") == std::string::npos)
            continue;
        ++limits;
        const std::string option = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(option);
        const HostResult refused = host({"serve", option, "x"});
        ASSERT_EQ(refused.exitCode, 2) << refused.err;
        const std::string prefix = "zentrova: invalid value 'x' for '" + option + "': it takes ";
        ASSERT_EQ(refused.err.rfind(prefix, 0), 0u) << refused.err;
        const std::string takes = refused.err.substr(prefix.size(), refused.err.find('\n') - prefix.size());
        EXPECT_NE(line.find("; " + takes + " ("), std::string::npos) << line;
    }
    EXPECT_EQ(limits, 22u);
    // A stall shorter than the heartbeat takes to fail ends a session no sooner than that: said.
    bool stallExplained = false;
    for (const std::string& line : help)
        stallExplained = stallExplained ||
                         (line.rfind("  --send-stall-seconds S", 0) == 0 && line.find("8 s") != std::string::npos);
    EXPECT_TRUE(stallExplained);
}

// Values written as the options take them are taken: the server starts with them.
TEST_F(HostOptionsTest, DecimalValuesAreTaken) {
    const auto serve = start({"serve", "--port", "0", "--send-stall-seconds", "1.5", "--idle-session-seconds", "10",
                              "--max-engines", "4294967295", "--max-output-bytes", "18446744073709551615",
                              "--origin", "http://app.example:8080"});
    EXPECT_TRUE(serve->waitFor([&] { return serve->out().find("listening on ") != std::string::npos; }, 60))
        << serve->err();
}

} // namespace host_options
} // namespace
