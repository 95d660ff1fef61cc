// The native watch notices only what finished while it watched.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/watch.h"

namespace lumetra {
namespace {

ExecutionList list_of(const std::vector<std::pair<std::string_view, std::string_view>>& statuses) {
    ExecutionList list;
    for (const auto& [id, status] : statuses) {
        Execution& added = list.add();
        added.id = std::string(id);
        added.session_id = "space-" + std::string(id);
        added.title = "Title " + std::string(id);
        added.status = std::string(status);
    }
    return list;
}

std::vector<std::string> ids(const std::vector<Finished>& finished) {
    std::vector<std::string> out;
    out.reserve(finished.size());
    for (const Finished& one : finished) {
        out.push_back(one.id);
    }
    return out;
}

TEST(StatusWatch, OnlyChangesToAFinalStatusAfterTheFirstListCount) {
    StatusWatch watch;
    // Final at the start, running, queued.
    EXPECT_TRUE(watch.update(list_of({{"a", "completed"}, {"b", "running"}, {"c", "queued"}})).empty());
    // b completes, c fails, a stays completed, d appears already final (never seen running).
    const auto finished =
        watch.update(list_of({{"a", "completed"}, {"b", "completed"}, {"c", "failed"}, {"d", "cancelled"}}));
    EXPECT_EQ(ids(finished), (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(finished.size(), 2U);
    EXPECT_EQ(finished[0].session_id, "space-b");
    EXPECT_EQ(finished[0].title, "Title b");
    // Read again unchanged: nothing twice.
    EXPECT_TRUE(watch.update(list_of({{"b", "completed"}, {"c", "failed"}})).empty());
}

TEST(StatusWatch, AResetMakesTheNextListAFirstOne) {
    StatusWatch watch;
    (void)watch.update(list_of({{"a", "running"}}));
    watch.reset();  // another user signed in
    EXPECT_TRUE(watch.update(list_of({{"a", "completed"}})).empty());
    // An execution that left the list and came back is judged on what was seen last.
    (void)watch.update(list_of({{"b", "running"}}));
    EXPECT_EQ(ids(watch.update(list_of({{"a", "completed"}, {"b", "cancelled"}}))), (std::vector<std::string>{"b"}));
}

TEST(StatusWatch, NoticeTextsNameTheExecutionOrCountThem) {
    const std::vector<Finished> one{{"a", "s", "Grid storage costs", "failed"}};
    EXPECT_EQ(notice_text(one).title, "Grid storage costs");
    EXPECT_EQ(notice_text(one).body, "Lumetra failed.");
    const std::vector<Finished> three{
        {"a", "s", "A", "completed"}, {"b", "s", "B", "failed"}, {"c", "s", "C", "cancelled"}};
    EXPECT_EQ(notice_text(three).title, "3 Lumetras finished");
    EXPECT_EQ(notice_text(three).body, "Open Lumetra to see them.");
}

TEST(StatusWatch, FinalStatuses) {
    for (std::string_view status : {"completed", "failed", "cancelled"}) {
        EXPECT_TRUE(final_status(status)) << status;
    }
    for (std::string_view status : {"running", "queued", "", "Completed"}) {
        EXPECT_FALSE(final_status(status)) << status;
    }
}

}  // namespace
}  // namespace lumetra
