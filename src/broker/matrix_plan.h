#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumetra {

inline constexpr std::size_t plan_max_stages = 5;
inline constexpr std::size_t commission_max_chars = 50'000;

inline constexpr std::string_view plan_stage_count =
    "Choose at least one stage. Parallel work requires an evidence stage.";
inline constexpr std::string_view plan_stage_repeated = "Stages must be distinct.";
inline constexpr std::string_view plan_stage_unsupported = "Unsupported stage.";
inline constexpr std::string_view commission_too_long = "The combined commission is too long.";

// A plan worked out for one objective: the text the service receives and the lanes that work it.
struct AppliedPlan {
    std::string commission;
    std::vector<std::string> lanes;
    int workers = 0;
};

// The Explore work plan as the page sends it.
struct MatrixPlan {
    std::vector<std::string> stages;
    bool parallel_evidence = false;

    // The objective (as entered) followed by the numbered stages and the lanes.
    Result<AppliedPlan> apply(std::string_view objective) const;
};

}  // namespace lumetra
