#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "broker/execution.h"

namespace lumetra {

inline constexpr std::string_view lumetra_completed = "Lumetra completed.";
inline constexpr std::string_view lumetra_failed = "Lumetra failed.";
inline constexpr std::string_view lumetra_cancelled = "Lumetra cancelled.";
// Followed by the count: "3 Lumetras finished".
inline constexpr std::string_view lumetras_finished = " Lumetras finished";
inline constexpr std::string_view lumetras_finished_body = "Open Lumetra to see them.";
// Under the name of the crew member who answered.
inline constexpr std::string_view crew_replied = "Replied in the Private Room.";
// Followed by the count: "2 crew replies".
inline constexpr std::string_view crew_replies = " crew replies";
inline constexpr std::string_view crew_replies_body = "Open the Private Room to read them.";

// The statuses after which an execution changes no more.
bool final_status(std::string_view status);

// An execution that reached a final status while it was watched: what its notice names, and where it opens.
struct Finished {
    std::string id;
    std::string session_id;
    std::string title;
    std::string status;
};

// The last status seen of each execution of the watched session. The first list read is only remembered: what
// was final then was final before the watch began.
class StatusWatch {
public:
    // The executions that moved from a status that was not final to one that is, in the list's order.
    std::vector<Finished> update(const ExecutionList& list);
    // Forgets everything seen: the next list is a first one again (another session, or none).
    void reset() { waiting_.reset(); }

private:
    // The executions of the newest list that were not final yet, the only ones that can finish later: a
    // workspace of mostly finished work costs next to nothing, and it never outgrows one snapshot.
    std::optional<std::unordered_set<std::string>> waiting_;
};

// What one notification says for the executions that finished within one gathering period.
struct NoticeText {
    std::string title;
    std::string body;
};
NoticeText notice_text(std::span<const Finished> finished);

// A crew room whose answer to the user's message came, as its notice names it.
struct Replied {
    std::string agent;
    std::string session;
    std::string name;
};
NoticeText reply_text(std::span<const Replied> replied);

// Runs, named as their views name them; followed by the count: "2 runs finished".
inline constexpr std::string_view image_commission_title = "Image commission";
inline constexpr std::string_view images_ready = "Images are ready for your review.";
inline constexpr std::string_view images_missing = "No images were captured for this run.";
inline constexpr std::string_view deployment_title = "Deployment progress";
inline constexpr std::string_view runs_finished = " runs finished";
inline constexpr std::string_view image_run_kind = "image";
inline constexpr std::string_view governor_run_kind = "governor";

// A run that reached its end: its kind and identity, its last state, and for a deployment the run it became.
struct RunEnded {
    std::string kind;
    std::string id;
    std::string state;
    std::string run_id;
};
NoticeText run_text(std::span<const RunEnded> ended);

}  // namespace lumetra
