/*
 * Tests how command-line arguments become switches, what the usage and unknown-switch texts
 * contain, and which tokens count as valid. Parsing goes on past an unknown switch and remembers
 * the first one, so later switches still take effect.
 */
#include <gtest/gtest.h>

#include "broker/session_store.h"
#include "hosted/workspace.h"

namespace lumetra {
namespace {

// A different case, a single dash or an added value keeps a switch from being set. Repeating
// --pair-stdin does no harm, and the bare word extra is not taken for a switch.
TEST(Switches, ComparedWholeAndCaseSensitively) {
    const std::vector<std::string> arguments = {"--business=1", "--Workbench",  "-workbench", "--verify-lumetras",
                                                "--pair-stdin", "--pair-stdin", "extra",      "--Version",
                                                "-version",     "--version=1"};
    const auto switches = hosted::Switches::parse(arguments);
    EXPECT_FALSE(switches.business);
    EXPECT_FALSE(switches.workbench);
    EXPECT_TRUE(switches.verify_lumetras);
    EXPECT_TRUE(switches.pair_stdin);
    EXPECT_FALSE(switches.version);
    EXPECT_TRUE(hosted::Switches::parse(std::vector<std::string>{"--workbench", "--version"}).version);
    EXPECT_EQ(switches.unknown, "--business=1");  // the first of them
}

TEST(Switches, HelpAndUnknownSwitches) {
    struct Case {
        std::vector<std::string> arguments;
        bool help;
        std::optional<std::string> unknown;
    };
    // Anything that starts with a dash is a switch, even the dash alone, so there is no short form
    // of --help.
    const Case cases[] = {
        {{"--help"}, true, std::nullopt},
        {{"--workbench", "--help", "--business"}, true, std::nullopt},
        {{"-h"}, false, "-h"},
        {{"--workbench", "--frobnicate", "--also"}, false, "--frobnicate"},
        {{"-"}, false, "-"},
        {{"plain-word", "--business"}, false, std::nullopt},  // no switch: ignored, as before
        {{"--gapplication-service"}, false, std::nullopt},    // the session bus starting the application
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto switches = hosted::Switches::parse(c.arguments);
        EXPECT_EQ(switches.help, c.help) << testing::PrintToString(c.arguments);
        EXPECT_EQ(switches.unknown, c.unknown) << testing::PrintToString(c.arguments);
    }
    const std::string usage = hosted::usage();
    EXPECT_TRUE(usage.starts_with("Usage: lumetra "));
    for (const char* name : {"--pair-stdin", "--verify-lumetras", "--business", "--workbench", "--version", "--help"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(hosted::unknown_switch("--x"), "lumetra: unknown switch --x\n" + usage);
}

// The length runs from 1 to token_max_length inclusive. A semicolon would end the value in a
// Cookie header, and a trailing newline is refused, so input has to be trimmed before this check.
TEST(TokenRule, ValidCookie) {
    EXPECT_TRUE(valid_cookie("aZ09-._~"));
    EXPECT_TRUE(valid_cookie(std::string(token_max_length, 'a')));
    for (const std::string& token : {std::string(), std::string(token_max_length + 1, 'a'), std::string("a b"),
                                     std::string("a;b"), std::string("é"), std::string("a\n")}) {
        EXPECT_FALSE(valid_cookie(token)) << token;
    }
}

}  // namespace
}  // namespace lumetra
