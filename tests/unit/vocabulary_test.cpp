#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "broker/command.h"
#include "broker/dispatcher.h"
#include "common/json.h"
#include "common/result.h"

// The bridge's vocabulary is written once, in web/src/commands.json, which the page's types are made from. These
// tests hold the native side to it: the command table row by row, the failure kinds, the sentence for a lost call.
namespace lumetra {
namespace {

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "could not read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const Json& vocabulary() {
    static const Json value = [] {
        auto parsed = parse_json(text_of(LUMETRA_VOCABULARY));
        EXPECT_TRUE(parsed) << LUMETRA_VOCABULARY << " is no JSON";
        return parsed ? *parsed : Json::object();
    }();
    return value;
}

// The vocabulary's words for the native table's enumerators.
constexpr std::pair<ArgType, std::string_view> type_names[] = {{ArgType::string, "string"},
                                                               {ArgType::boolean, "boolean"},
                                                               {ArgType::u16, "u16"},
                                                               {ArgType::u64, "u64"},
                                                               {ArgType::f64, "f64"},
                                                               {ArgType::any, "any"},
                                                               {ArgType::gpu_profile, "gpu_profile"},
                                                               {ArgType::matrix_plan, "matrix_plan"},
                                                               {ArgType::channel, "channel"}};
constexpr std::pair<SessionNeed, std::string_view> need_names[] = {{SessionNeed::none, "none"},
                                                                   {SessionNeed::required, "required"},
                                                                   {SessionNeed::synced, "synced"},
                                                                   {SessionNeed::reported, "reported"}};

template <class E, std::size_t N>
std::string_view name_of(const std::pair<E, std::string_view> (&names)[N], E value) {
    const auto found = std::ranges::find(names, value, &std::pair<E, std::string_view>::first);
    return found == std::end(names) ? "?" : found->second;
}

// A row of the native table in the vocabulary's words, so that a difference shows as the two rows side by side.
Json row_of(const Command& command) {
    Json args = Json::array();
    for (const ArgSpec& spec : command.args) {
        Json arg = {{"key", spec.key}, {"type", name_of(type_names, spec.type)}};
        if (spec.presence == Presence::optional) {
            arg["optional"] = true;
        }
        args.push_back(arg);
    }
    return {{"name", command.name},
            {"session", name_of(need_names, command.session)},
            {"mode", command.mode == Mode::sync ? "sync" : "async"},
            {"args", args}};
}

// The same row as the vocabulary writes it, without what only the page reads (its types and notes).
Json row_of(const Json& command) {
    Json args = Json::array();
    for (const Json& arg : command.value("args", Json::array())) {
        Json kept = {{"key", arg.value("key", "")}, {"type", arg.value("type", "")}};
        if (arg.value("optional", false)) {
            kept["optional"] = true;
        }
        args.push_back(kept);
    }
    return {{"name", command.value("name", "")},
            {"session", command.value("session", "")},
            {"mode", command.value("mode", "")},
            {"args", args}};
}

TEST(Vocabulary, TheCommandTableIsTheSharedOneRowByRow) {
    const Json commands = vocabulary().value("commands", Json::array());
    std::vector<std::string> written;
    for (const Json& command : commands) {
        written.push_back(command.value("name", ""));
    }
    std::vector<std::string> native;
    for (const Command& command : command_table()) {
        native.emplace_back(command.name);
    }
    ASSERT_EQ(native, written) << "the command names or their order differ";

    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(row_of(command_table()[i]).dump(), row_of(commands[i]).dump()) << "native, then shared";
    }
}

TEST(Vocabulary, ALostCallGetsTheDispatchersSentence) {
    EXPECT_EQ(vocabulary().value("requestFailed", ""), request_failed);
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

// The page acts on a failure's kind and takes one it does not know for "failed", so a kind named on one side only
// would lock or retry wrongly without any test of a single command noticing.
TEST(FailureKinds, ThePageKnowsEveryKindTheNativeSideNames) {
    const std::string enumerators =
        between(text_of(std::string(LUMETRA_SOURCE_ROOT) + "/src/common/result.h"), "enum class FailureKind {", '}');
    const std::regex word(R"(\w+)");
    const auto count =
        std::distance(std::sregex_iterator(enumerators.begin(), enumerators.end(), word), std::sregex_iterator());
    ASSERT_GT(count, 0);
    std::set<std::string> native;
    for (int i = 0; i < count; ++i) {
        native.insert(std::string(kind_name(static_cast<FailureKind>(i))));
    }
    EXPECT_EQ(native.size(), static_cast<std::size_t>(count)) << "two kinds share a name on the bridge";

    const Json kinds = vocabulary().value("failureKinds", Json::array());
    const std::set<std::string> page(kinds.begin(), kinds.end());
    EXPECT_EQ(page.size(), kinds.size()) << "the shared source names a kind twice";
    EXPECT_EQ(page, native);
}

}  // namespace
}  // namespace lumetra
