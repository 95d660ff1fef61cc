/*
 * Holds the service paths, size limits, user messages and entry points of the profile and draft
 * commands. The two check functions validate arguments alone and can run before a session exists;
 * the four commands then need a session key from their context. Byte limits bound the replies
 * read, while the count and character limits bound what is accepted or shown.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include "broker/command.h"
#include "common/json.h"

namespace lumetra {

inline constexpr std::string_view accounts_path = "/api/accounts";
inline constexpr std::size_t accounts_limit = 1'048'576;
// The contract version in this query must stay in step with the version number
// `matrix_recent_drafts` demands of the reply.
inline constexpr std::string_view work_list_path = "/api/work?view=status&contractVersion=1";
inline constexpr std::size_t work_list_limit = 262'144;
inline constexpr std::string_view work_list_schema = "lumetra.work-list/1";
inline constexpr std::string_view submission_contract_schema = "lumetra.submission-contract/1";
// A longer reply is an error, whereas `recent_drafts_max` only ends the collecting.
inline constexpr std::size_t work_list_max_requests = 50;
inline constexpr std::size_t recent_drafts_max = 12;

inline constexpr std::string_view draft_path = "/api/draft";
// Ends in an open query value: the request identity is appended directly, without encoding, so it
// must be validated first.
inline constexpr std::string_view draft_queue_path = "/api/drafts?requestId=";
inline constexpr std::size_t draft_limit = 1'048'576;
inline constexpr std::string_view review_page = "/commissions";
// Counted in bytes, unlike the two character limits that follow.
inline constexpr std::size_t account_id_max_bytes = 128;
inline constexpr std::size_t title_max_chars = 160;
inline constexpr std::size_t objective_max_chars = 50'000;

inline constexpr std::string_view profiles_unreachable = "Could not load research profiles.";
inline constexpr std::string_view profiles_invalid = "Invalid research profiles.";
inline constexpr std::string_view profiles_unavailable = "Research profiles unavailable.";
inline constexpr std::string_view work_list_unreachable = "Could not reach the Lumetra work list.";
inline constexpr std::string_view work_list_invalid = "Invalid work list receipt.";
inline constexpr std::string_view work_list_unverified = "The Lumetra work list could not be verified.";
inline constexpr std::string_view work_list_over_limit = "The Lumetra work list exceeded its limit.";

inline constexpr std::string_view draft_inputs_invalid = "Choose a profile and enter a valid title and objective.";
// Given when a save names both a source turn and a plan, which exclude each other.
inline constexpr std::string_view continuation_with_plan =
    "An exact continuation retains its previously reviewed configuration.";
inline constexpr std::string_view continuation_unavailable = "The exact completed turn is unavailable on this profile.";
// Worded as unconfirmed because a failed post does not show whether the draft was stored.
inline constexpr std::string_view draft_unconfirmed = "Draft delivery is unconfirmed. Check the original request.";
inline constexpr std::string_view draft_receipt_incomplete = "Lumetra returned an incomplete draft receipt.";
inline constexpr std::string_view draft_receipt_disagrees =
    "Draft receipt disagrees with the original request. Check that request.";

inline constexpr std::string_view draft_identity_incomplete = "The draft identity is incomplete.";
inline constexpr std::string_view draft_unreadable = "Could not read the original draft.";
inline constexpr std::string_view draft_receipt_invalid = "Invalid draft receipt.";
inline constexpr std::string_view draft_receipts_unavailable = "Draft receipts unavailable.";
inline constexpr std::string_view draft_not_on_profile = "The original draft is not available on this profile.";
inline constexpr std::string_view draft_revision_unavailable = "The draft revision is unavailable.";
// Given only when the caller passed a version and it differs from the service's.
inline constexpr std::string_view draft_changed = "The draft changed. Open the current version from Workbench.";
inline constexpr std::string_view draft_past_review =
    "This request is already past draft review. Open its result from Lumetras.";

// A JSON integer written without fraction, sign or exponent, greater than zero.
bool positive_integer(const Json& value);

// Answers an array of `id` and `name` for accounts that are configured and not archived.
Answer matrix_profiles(CommandContext& context);
// Answers at most `recent_drafts_max` entries, each with `id`, `accountId`, `version` and `title`.
Answer matrix_recent_drafts(CommandContext& context);
// The inputs of save_matrix_draft, checked before the session.
Result<void> check_draft(const Arguments& args);
// The draft identity of open_reviewed_draft, checked before the session.
Result<void> check_draft_identity(const Arguments& args);
// Answers the `id`, `accountId` and `version` of the stored draft; that version can be handed to
// `open_reviewed_draft` to detect a later change.
Answer save_matrix_draft(CommandContext& context);
// Answers nothing on success; its effect is the opened review page.
Answer open_reviewed_draft(CommandContext& context);

}  // namespace lumetra
