#include "broker/id_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

namespace {

struct Insert {
    std::string id;
    bool fresh;                         // no earlier record has this identifier
    std::optional<std::size_t> hash{};  // the identifier's own hash when none is given
};

struct Case {
    std::string_view name;
    std::size_t count;
    std::vector<Insert> inserts;
};

constexpr std::size_t upper = std::size_t{1} << 32;  // the hash's upper half is the slot's tag

// Thirty-nine identifiers into a set sized for none, then each of them again.
std::vector<Insert> grown() {
    std::vector<Insert> inserts;
    for (const bool fresh : {true, false}) {
        for (int i = 0; i < 39; ++i) {
            inserts.push_back({"job-" + std::to_string(i), fresh});
        }
    }
    return inserts;
}

// Small hashes put the records in chosen slots of the sixteen a small set starts with.
const Case cases[] = {
    {"distinct identifiers", 3, {{"a", true}, {"b", true}, {"c", true}}},
    {"a repeat, also with a zero upper half", 3, {{"a", true, 1}, {"b", true, 2}, {"a", false, 1}}},
    {"equal hashes, other texts",
     3,
     {{"a", true, 7 * upper + 5},
      {"b", true, 7 * upper + 5},
      {"b", false, 7 * upper + 5},
      {"a", false, 7 * upper + 5}}},
    {"one slot, other tags", 2, {{"a", true, 5}, {"b", true, 9 * upper + 5}, {"b", false, 9 * upper + 5}}},
    {"probes that wrap round the table's end",
     3,
     {{"a", true, 15}, {"b", true, 15}, {"c", true, 0}, {"b", false, 15}, {"c", false, 0}, {"a", false, 15}}},
    {"growth keeps every identifier", 0, grown()},
};

TEST(IdSet, FindsEachRepeat) {
    for (const auto& [name, count, inserts] : cases) {
        std::vector<std::string> records;
        IdSet set(count, [&records](std::size_t at) { return std::string_view(records[at]); });
        for (const auto& [id, fresh, hash] : inserts) {
            records.push_back(id);
            EXPECT_EQ(set.insert(id, hash.value_or(set.prepare(id)), records.size() - 1), fresh) << name << ": " << id;
        }
    }
}

}  // namespace
}  // namespace lumetra
