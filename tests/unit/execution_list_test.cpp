// The list's records keep their text in the list's arena; these run under AddressSanitizer in the unit tier,
// which is what catches a record outliving its arena.
#include <gtest/gtest.h>

#include "broker/execution.h"

namespace lumetra {
namespace {

Execution record(std::string_view id) {
    Execution e;
    e.id = std::string(id) + std::string(40, 'x');  // longer than any in-place string
    e.session_id = "s";
    e.turn_id = "t";
    e.account_id = std::string(50, 'a');
    e.categories.emplace_back("one");
    e.categories.emplace_back(std::string(30, 'c'));
    return e;
}

TEST(ExecutionList, CopiesAndMovesKeepTheirText) {
    ExecutionList first{record("a"), record("b")};
    ExecutionList second{record("c")};
    second = first;                      // copy over a list with records
    first = ExecutionList{record("d")};  // move over a list with records
    EXPECT_EQ(second.size(), 2U);
    EXPECT_EQ(second[1], record("b"));
    EXPECT_EQ(first[0], record("d"));

    Execution kept = first[0];  // a plain copy owns its text
    first.clear();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(kept, record("d"));

    ExecutionList moved(std::move(second));
    EXPECT_EQ(moved[0], record("a"));
    Execution& added = moved.add();
    added.title = std::string(100, 't');
    EXPECT_EQ(moved.size(), 3U);
}

}  // namespace
}  // namespace lumetra
