/*
 * Turns successive snapshots of executions into notifications, reporting only a change that was
 * seen. StatusWatch::update remembers which ids were not final in the last list and returns those
 * the next list shows as final; notice_text then words them. A single item is described by itself,
 * while several are merged into a count, and replies and ended runs are worded the same way.
 */
#include "broker/watch.h"

#include <array>

namespace lumetra {

namespace {

struct FinalStatus {
    std::string_view status;
    std::string_view notice;
};
constexpr std::array<FinalStatus, 3> final_statuses{{
    {"completed", lumetra_completed},
    {"failed", lumetra_failed},
    {"cancelled", lumetra_cancelled},
}};

// The pointer leads into the constant table, so it never dangles. Null means an unlisted status,
// which update treats as still waiting.
const FinalStatus* final_of(std::string_view status) {
    for (const FinalStatus& known : final_statuses) {
        if (known.status == status) {
            return &known;
        }
    }
    return nullptr;
}

}  // namespace

bool final_status(std::string_view status) {
    return final_of(status) != nullptr;
}

std::vector<Finished> StatusWatch::update(const ExecutionList& list) {
    std::unordered_set<std::string> waiting;
    std::vector<Finished> finished;
    for (const Execution& execution : list) {
        std::string id(execution.id);
        if (!final_status(execution.status)) {
            waiting.insert(std::move(id));
        } else if (waiting_ && waiting_->contains(id)) {
            // One first seen already final may have finished long ago: only a change seen counts.
            finished.push_back({std::move(id), std::string(execution.session_id), std::string(execution.title),
                                std::string(execution.status)});
        }
    }
    // Replaced only after the loop, which still reads the previous set. An id absent from this
    // list is forgotten, so it is not reported if it comes back already final.
    waiting_ = std::move(waiting);
    return finished;
}

NoticeText notice_text(std::span<const Finished> finished) {
    if (finished.size() == 1) {
        const FinalStatus* known = final_of(finished.front().status);
        return {finished.front().title, std::string(known != nullptr ? known->notice : lumetra_completed)};
    }
    return {std::to_string(finished.size()) + std::string(lumetras_finished), std::string(lumetras_finished_body)};
}

NoticeText reply_text(std::span<const Replied> replied) {
    if (replied.size() == 1) {
        return {replied.front().name, std::string(crew_replied)};
    }
    return {std::to_string(replied.size()) + std::string(crew_replies), std::string(crew_replies_body)};
}

NoticeText run_text(std::span<const RunEnded> ended) {
    // Zero runs also take the count form, because front() needs an element.
    if (ended.size() != 1) {
        return {std::to_string(ended.size()) + std::string(runs_finished), std::string(lumetras_finished_body)};
    }
    const RunEnded& run = ended.front();
    if (run.kind == governor_run_kind) {
        return {std::string(deployment_title), "Run " + run.run_id + " · " + run.state};
    }
    return {std::string(image_commission_title), std::string(run.state == "completed" ? images_ready : images_missing)};
}

}  // namespace lumetra
