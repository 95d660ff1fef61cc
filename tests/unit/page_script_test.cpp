/*
 * Runs fill_script over a table of scripts and values and compares the whole result. Together the
 * cases fix that a placeholder is matched with its quotes, that values go in as JSON, and that
 * inserted text is not searched again.
 */
#include "platform/page_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumetra::platform {
namespace {

TEST(FillScript, InsertsEachValueAsJson) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<ScriptValue> values;
        // nullopt expects no script at all, even if some placeholders could be filled: one missing
        // name refuses the lot.
        std::optional<std::string> expected;
    };
    // The number case uses the largest 64-bit unsigned value, which would lose digits on a way
    // through double. In the swap case, filling __A__ and then searching again would turn both
    // arguments into "__A__".
    const std::vector<Case> cases = {
        {"a string becomes a string literal",
         R"(const ORIGIN = "__ORIGIN__";)",
         {{"__ORIGIN__", "https://localhost:8443"}},
         R"(const ORIGIN = "https://localhost:8443";)"},
        {"quotes, backslashes and line breaks are escaped",
         R"(show("__MESSAGE__");)",
         {{"__MESSAGE__", "Say \"no\"\\\n</script>"}},
         R"(show("Say \"no\"\\\n</script>");)"},
        {"a number is written as its digits",
         R"(deliver("__CHANNEL__"))",
         {{"__CHANNEL__", 18446744073709551615ULL}},
         "deliver(18446744073709551615)"},
        {"every place of a placeholder is filled", R"(["__A__", "__A__"])", {{"__A__", "x"}}, R"(["x", "x"])"},
        {"a value that spells another placeholder stays as it is",
         R"(f("__A__", "__B__"))",
         {{"__A__", "__B__"}, {"__B__", "__A__"}},
         R"(f("__B__", "__A__"))"},
        {"a name without its quotes is no placeholder",
         "// fills __A__\nf(\"__A__\")",
         {{"__A__", 1}},
         "// fills __A__\nf(1)"},
        {"a placeholder missing from the script", R"(f("__A__"))", {{"__A__", 1}, {"__B__", 2}}, std::nullopt},
        {"a string that is not UTF-8", R"(f("__A__"))", {{"__A__", std::string("\xff\xfe")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fill_script(c.script, c.values), c.expected);
    }
}

}  // namespace
}  // namespace lumetra::platform
