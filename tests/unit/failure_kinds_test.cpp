#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/result.h"

namespace lumetra {
namespace {

std::string source_text(const std::string& relative) {
    std::ifstream in(std::string(LUMETRA_SOURCE_ROOT) + "/" + relative);
    EXPECT_TRUE(in) << "could not read " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after `open` up to the next `close`.
std::string between(const std::string& text, const std::string& open, char close) {
    const auto start = text.find(open);
    EXPECT_NE(start, std::string::npos) << "no " << open;
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + open.size();
    return text.substr(from, text.find(close, from) - from);
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern, std::size_t group) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[static_cast<int>(group)].str());
    }
    return found;
}

// The page acts on a failure's kind and takes one it does not know for "failed", so a kind named on one side only
// would lock or retry wrongly without any test of a single command noticing.
TEST(FailureKinds, ThePageKnowsEveryKindTheNativeSideNames) {
    const std::set<std::string> enumerators =
        matches(between(source_text("src/common/result.h"), "enum class FailureKind {", '}'), std::regex(R"(\w+)"), 0);
    ASSERT_FALSE(enumerators.empty());
    std::set<std::string> native;
    for (std::size_t i = 0; i < enumerators.size(); ++i) {
        native.insert(std::string(kind_name(static_cast<FailureKind>(i))));
    }
    EXPECT_EQ(native.size(), enumerators.size()) << "two kinds share a name on the bridge";

    const std::set<std::string> page = matches(
        between(source_text("web/src/bridge.ts"), "export const FAILURE_KINDS = [", ']'), std::regex(R"('(\w+)')"), 1);
    EXPECT_EQ(page, native);
}

}  // namespace
}  // namespace lumetra
