#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "broker/command.h"
#include "broker/execution.h"
#include "common/buffer.h"
#include "common/result.h"

namespace lumetra {

inline constexpr std::string_view snapshot_path = "/api/view/lumetras";
inline constexpr std::size_t snapshot_limit = 8'388'608;

inline constexpr std::string_view snapshot_unreachable = "Could not reach Lumetra.";
inline constexpr std::string_view snapshot_invalid = "Invalid Lumetra snapshot.";
inline constexpr std::string_view snapshot_unsupported = "Lumetra returned an unsupported workspace snapshot.";
inline constexpr std::string_view snapshot_duplicate = "Lumetra returned a duplicate execution identifier.";

// The canonical lower-case text form of a UUID.
bool uuid_key(std::string_view text);

// The usable jobs of a workspace view as records, in job order, and the page's form of that list, both made
// in one pass over the parsed view.
struct Snapshot {
    ExecutionList executions;
    std::string page;
};
Result<Snapshot> snapshot_from_view(const Buffer& view_json);
inline Result<Snapshot> snapshot_from_view(std::string_view view_json) {
    return snapshot_from_view(Buffer(view_json));
}

// The records alone, for callers that only keep the list.
Result<ExecutionList> executions_from_view(const Buffer& view_json);
inline Result<ExecutionList> executions_from_view(std::string_view view_json) {
    return executions_from_view(Buffer(view_json));
}

// The page's form: an array of objects whose members keep the record's declared order.
std::string to_json(const ExecutionList& list);

Answer snapshot(CommandContext& context);

}  // namespace lumetra
