/*
 * Declares the Vellmar and Governor commands together with the limits, paths and messages they
 * share. The page first connects, which stores an origin, account and token; operations and run
 * checks then use that stored connection and fail until there is one. The route probes need no
 * connection.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "broker/command.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

namespace net {
class HttpClient;
}

inline constexpr std::string_view governor_user_agent = "Lumetra-Governor/1.0";
// Limits are in bytes: 1 MiB for an authenticated reply and, below, 64 KiB for a probe's model
// list.
inline constexpr std::size_t governor_reply_limit = 1'048'576;
inline constexpr std::size_t probe_limit = 65'536;
// Counted in bytes, so an account name with non-ASCII letters reaches the bound in fewer than 128
// characters.
inline constexpr std::size_t vellmar_account_max_bytes = 128;
inline constexpr std::size_t vellmar_token_min_bytes = 32;
inline constexpr std::size_t vellmar_token_max_bytes = 4'096;
inline constexpr std::string_view governor_model_id = "governor";
// The paths have no leading slash because the stored origin ends in one.
inline constexpr std::string_view governor_catalog_path = "v1/governor/catalog";
inline constexpr std::string_view governor_offers_path = "v1/governor/offers";
inline constexpr std::string_view governor_runs_path = "v1/governor/runs";
// Ends in a slash because the request identifier is appended directly.
inline constexpr std::string_view governor_requests_path = "v1/governor/requests/";
// The only values "offers" accepts for its `profile` argument.
inline constexpr std::string_view governor_profiles[] = {"rtxpro6000", "rtx5090"};

inline constexpr std::string_view vellmar_unreachable = "Could not reach the authenticated Vellmar service.";
inline constexpr std::string_view vellmar_no_record = "Vellmar has no record for this request (HTTP 404).";
inline constexpr std::string_view vellmar_reply_invalid = "Invalid Vellmar response.";
inline constexpr std::string_view vellmar_origin_invalid = "Enter a valid HTTPS Vellmar origin.";
inline constexpr std::string_view vellmar_origin_not_bare =
    "Enter the HTTPS Vellmar origin without a path or credentials.";
inline constexpr std::string_view vellmar_credentials_invalid =
    "Enter the exact Vellmar account and scoped access token.";
// Also the answer when the session was replaced while the catalog was being fetched.
inline constexpr std::string_view vellmar_catalog_unconfirmed =
    "Vellmar did not confirm the requested account and deployment catalog.";
inline constexpr std::string_view vellmar_connect_first = "Connect Vellmar first.";
inline constexpr std::string_view vellmar_connection_changed = "The Vellmar connection changed.";
inline constexpr std::string_view governor_request_invalid = "Select an exact request.";
inline constexpr std::string_view governor_plan_missing = "Review the exact rental plan.";
inline constexpr std::string_view governor_profile_invalid = "Select a supported GPU profile.";
inline constexpr std::string_view governor_action_unknown = "Unknown Governor operation.";
// Covers a session that changed during the request as well as a reply with another account or
// request identifier; governor_run_state also uses it when `run_id` or `state` is missing.
inline constexpr std::string_view vellmar_identity_unconfirmed =
    "Vellmar did not confirm the requested account and deployment identity.";
inline constexpr std::string_view original_probe_interrupted = "Original route probe was interrupted.";

// The authenticated Vellmar request: GET, or POST with `body` when one is given.
Result<Json> governor_call(const net::HttpClient& client, const std::string& url, const std::optional<Json>& body,
                           std::string_view access_token);

// Whether a Governor model endpoint answers with the Governor model: `httpStatus`, `modelVerified`, `elapsedMs`.
Json probe_route(const net::HttpClient& client, const std::string& url);

// The run states after which a deployment changes no more.
bool governor_run_ended(std::string_view state);

// What a check of a deployment request answers, read under the remembered Vellmar connection for the session of
// `key`.
struct GovernorRun {
    std::string run_id;
    // The service's own word, not limited to known values; governor_run_ended tells whether it is
    // final.
    std::string state;
};
// `request_id` is put into the path as given, so it must already be a well-formed identifier.
// Fails when no connection is stored, and when the session's generation no longer matches `key`.
Result<GovernorRun> governor_run_state(Broker& broker, const SessionKey& key, std::string_view request_id);

Answer governor_routes(CommandContext& context);
Answer governor_connect(CommandContext& context);
Answer governor_operation(CommandContext& context);

}  // namespace lumetra
