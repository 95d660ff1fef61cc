#pragma once

#include <cstddef>
#include <string_view>

#include "broker/command.h"
#include "broker/execution.h"

namespace lumetra {

inline constexpr std::string_view result_path = "/api/result/";
// In bytes, 1 MiB, and large enough for the text limit below: 50,000 characters each escaped as a
// 12-byte surrogate pair come to 600,000 bytes.
inline constexpr std::size_t reply_limit = 1'048'576;
inline constexpr std::size_t report_limit = 20'971'520;
// Counted in Unicode scalar values, not bytes; it is sent as maxChars and checked again on the
// text that comes back.
inline constexpr std::size_t reply_max_chars = 50'000;
inline constexpr std::string_view reply_schema = "lumetra.exact-results/1";
inline constexpr std::string_view report_file_prefix = "Lumetra-";

inline constexpr std::string_view invalid_execution_identity = "Invalid execution identity.";
inline constexpr std::string_view completed_execution_unavailable = "The completed execution is unavailable.";
inline constexpr std::string_view execution_profile_unavailable = "The execution profile is unavailable.";
inline constexpr std::string_view invalid_result_address = "Invalid result address.";
inline constexpr std::string_view reply_unreachable = "Could not reach the captured reply.";
inline constexpr std::string_view workspace_changed = "The workspace changed.";
inline constexpr std::string_view invalid_captured_reply = "Invalid captured reply.";
inline constexpr std::string_view reply_mismatch = "The reply does not match this exact execution.";
inline constexpr std::string_view no_captured_reply = "No captured reply is available.";

inline constexpr std::string_view no_downloadable_pdf = "This execution has no downloadable PDF.";
inline constexpr std::string_view report_unreachable = "Could not fetch the report.";
inline constexpr std::string_view report_not_pdf = "The saved report is not a PDF.";
inline constexpr std::string_view downloads_unavailable = "Downloads folder unavailable.";
inline constexpr std::string_view report_exists = "Could not save a new PDF in Downloads. Check for an existing file.";
inline constexpr std::string_view report_not_saved = "Report download could not be saved.";

// Exactly 16 lower-case hexadecimal digits.
bool execution_identity(std::string_view id);

// A captured reply body read for this execution: the object of `text` and `truncated`, or a message.
Result<Json> captured_reply(std::string_view body, std::string_view id, const Execution& execution);

// The execution identifier of execution_reply, checked before the session.
Result<void> check_execution_identity(const Arguments& args);
Answer execution_reply(CommandContext& context);
// Answers with the bare file name and not its path: an execution job_7 gives Lumetra-job_7.pdf.
Answer download_report(CommandContext& context);

// The execution of the session's last snapshot whose report is at the service path `artifact`, for a hosted
// page's report link: its identifier, or "This execution has no downloadable PDF." for any other path.
Result<std::string> execution_with_report(Broker& broker, std::string_view artifact);

}  // namespace lumetra
