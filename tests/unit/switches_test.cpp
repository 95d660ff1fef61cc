#include <gtest/gtest.h>

#include "broker/session_store.h"
#include "hosted/workspace.h"

namespace lumetra {
namespace {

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
}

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
