/*
 * Declares the image commission command and its separate argument check, with the path, reply
 * limits and failure sentences they use.
 */
#pragma once

#include <cstddef>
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

// The operation and its argument pattern, checked before the session.
Result<void> check_image_operation(const Arguments& args);
// Matches the arguments again itself, so it does not depend on the check above having run.
Answer image_commission(CommandContext& context);

}  // namespace lumetra
