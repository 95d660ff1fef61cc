#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "broker/command.h"

namespace lumetra {

inline constexpr std::string_view image_commissions_path = "/api/image-commissions";
inline constexpr std::size_t image_options_limit = 16'384;
inline constexpr std::size_t image_reply_limit = 32'768;
// Equals 7 * 1024 * 1024 and applies only to "artifact" replies.
inline constexpr std::size_t image_artifact_limit = 7'340'032;

inline constexpr std::string_view image_operation_invalid = "Invalid image commission operation.";
inline constexpr std::string_view image_unreachable = "Could not reach image commissions.";
inline constexpr std::string_view image_reply_invalid = "Invalid image commission response.";

// The run states after which a run changes no more.
inline constexpr std::string_view image_run_completed = "completed";
inline constexpr std::string_view image_run_failed = "failed";
bool image_run_ended(std::string_view state);

// The state of the run `request_id` under the session of `key`, as "status" reads it.
Result<std::string> image_run_state(Broker& broker, const SessionKey& key, std::string_view request_id);

// The operation and its argument pattern, checked before the session.
Result<void> check_image_operation(const Arguments& args);
// Matches the arguments again itself, so it does not depend on the check above having run.
Answer image_commission(CommandContext& context);

}  // namespace lumetra
