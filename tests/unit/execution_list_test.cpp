// The list's records keep their text in the list's arena; these run under AddressSanitizer in the unit tier,
// which is what catches a record outliving its arena.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// A list built only by appending text is dropped whole, without the records' destructors; one whose records
// were open to change runs them, so text a record took from the heap is freed (LeakSanitizer checks both).
TEST(ExecutionList, DroppedWholeOrRecordByRecordLeavesNothingBehind) {
    const std::string long_text(60, 'q');
    const std::vector<std::string_view> categories{"one", long_text};
    ExecutionList appended;
    appended.append({.id = long_text,
                     .session_id = "s",
                     .turn_id = "t",
                     .account_id = long_text,
                     .title = long_text,
                     .status = "completed",
                     .question = long_text,
                     .categories = categories,
                     .report = long_text,
                     .artifact = long_text});
    const ExecutionList& read = appended;
    EXPECT_EQ(std::string_view(read[0].id), long_text);
    EXPECT_EQ(std::string_view(read[0].categories.back()), long_text);
    EXPECT_EQ(std::string_view(read[0].artifact.value()), long_text);
    ExecutionList copy = appended;
    EXPECT_EQ(copy, appended);

    ExecutionList changed{record("e")};
    changed[0].account_id.reset();
    changed[0].account_id = std::pmr::string(std::string(80, 'h'));  // owns heap text, not the arena's
    changed[0].categories.emplace_back(std::string(90, 'k'));
    EXPECT_EQ(changed[0].account_id->size(), 80U);
    appended = std::move(changed);
    EXPECT_EQ(appended.size(), 1U);
}

}  // namespace
}  // namespace lumetra
