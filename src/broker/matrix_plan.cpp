/*
 * Turns a chosen list of stages into the text of a commission and the lanes that work on it. apply
 * checks the list, writes one numbered line per stage, picks the lanes, and joins objective,
 * stages and lanes under two headings. The first broken rule ends it with a message, so a caller
 * gets a whole plan or none.
 */
#include "broker/matrix_plan.h"

#include <algorithm>
#include <iterator>

#include "common/text.h"

namespace lumetra {

namespace {

struct Stage {
    std::string_view id;
    std::string_view text;
};

// Named once because apply also tests for it: parallel lanes require this stage and replace its
// text.
constexpr std::string_view evidence_stage = "evidence";
// Evidence gathered in two lanes reads differently; the lead joins them before moving on.
constexpr std::string_view parallel_evidence_text =
    "Gather evidence in the two independent lanes below. The lead joins both before the next stage.";

// Row order has no effect on a plan; the numbering follows the order in which the caller lists the
// stages.
constexpr Stage stage_table[] = {
    {"options", "Compare the practical options and say why one fits."},
    {evidence_stage, "Gather evidence. Name the supplied sources and missing proof."},
    {"make", "Produce the requested deliverable."},
    {"verify", "Verify against an explicit check and show the evidence."},
    {"return", "Return the useful output and the next decision."},
};

constexpr std::string_view lead_lane = "Lead \u2014 maintain the objective, stage order, evidence, and final result.";
constexpr std::string_view researcher_lanes[] = {
    "Researcher 1 \u2014 find and evaluate direct evidence.",
    "Researcher 2 \u2014 seek counterevidence and missing prerequisites independently.",
};

constexpr std::string_view stages_heading = "\n\n## Work stages\n";
constexpr std::string_view lanes_heading = "\n\n## Execution lanes\n";

}  // namespace

Result<AppliedPlan> MatrixPlan::apply(std::string_view objective) const {
    // No stages, too many stages, and parallel lanes without an evidence stage all give the same
    // message.
    if (stages.empty() || stages.size() > plan_max_stages ||
        (parallel_evidence && std::ranges::find(stages, evidence_stage) == stages.end())) {
        return fail(std::string(plan_stage_count));
    }
    std::string lines;
    for (auto it = stages.begin(); it != stages.end(); ++it) {
        // Searches only the stages before this one; find returns `it` when none of them is equal.
        if (std::find(stages.begin(), it, *it) != it) {
            return fail(std::string(plan_stage_repeated));
        }
        const auto* stage = std::ranges::find(stage_table, std::string_view(*it), &Stage::id);
        if (stage == std::end(stage_table)) {
            return fail(std::string(plan_stage_unsupported));
        }
        if (it != stages.begin()) {
            lines += '\n';
        }
        // For stages "make", "evidence" with parallel evidence, the lines start "1. Produce" and
        // "2. Gather evidence in the two independent lanes".
        lines += std::to_string(std::distance(stages.begin(), it) + 1);
        lines += ". ";
        lines += parallel_evidence && stage->id == evidence_stage ? parallel_evidence_text : stage->text;
    }

    AppliedPlan plan;
    plan.lanes.emplace_back(lead_lane);
    if (parallel_evidence) {
        plan.lanes.insert(plan.lanes.end(), std::begin(researcher_lanes), std::end(researcher_lanes));
    }
    // The lead is not counted: one lane gives 0 workers, three lanes give 2.
    plan.workers = static_cast<int>(plan.lanes.size()) - 1;

    // Only a capacity hint; the 512 leaves room for the headings and lanes.
    plan.commission.reserve(objective.size() + lines.size() + 512);
    plan.commission += objective;
    plan.commission += stages_heading;
    plan.commission += lines;
    plan.commission += lanes_heading;
    for (std::size_t i = 0; i < plan.lanes.size(); ++i) {
        plan.commission += i == 0 ? "" : "\n";
        plan.commission += plan.lanes[i];
    }
    // Measures the finished text, so an objective under the limit can still fail once stages and
    // lanes are added.
    if (scalar_count(plan.commission) > commission_max_chars) {
        return fail(std::string(commission_too_long));
    }
    return plan;
}

}  // namespace lumetra
