/*
 * Lists the profiles and recent drafts of the signed-in session, saves a draft to a profile, and
 * opens a saved draft on its review page. Each command takes the session key from its context and
 * works on JSON exchanged with the broker's origin, checking a field's presence and type before
 * using it. Saving and listing both hand back an id, an account and a version; opening takes these
 * three again and compares them with what the server holds at that moment. The two argument checks
 * need no session and send nothing.
 */
#include "broker/drafts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/replies.h"
#include "broker/snapshot.h"
#include "common/text.h"
#include "net/url.h"

namespace lumetra {

namespace {

// The states in which a draft may still be reviewed. One list serves both recent_draft and
// open_reviewed_draft, so a draft is not offered in a state that opening would refuse.
constexpr std::string_view review_states[] = {"draft", "queued", "preview"};
constexpr std::string_view draft_status = "draft";

// Accepts the null pointer of an absent member, so lookups can be passed in directly. The type
// test has to come before get_ref, which throws on a value that is not a string.
bool string_in(const Json* value, std::span<const std::string_view> allowed) {
    return value != nullptr && value->is_string() &&
           std::ranges::find(allowed, std::string_view(value->get_ref<const std::string&>())) != allowed.end();
}

// Only the JSON boolean counts: an absent member, 1 or the string "true" all give false.
bool is_true(const Json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool draft_profile(std::string_view id) {
    return !id.empty() && id.size() <= account_id_max_bytes && only_alnum_and(id, "-_");
}

// The limit applies to scalar_count, not to bytes as in draft_profile, so text outside ASCII is
// not cut shorter for its encoding.
bool filled_within(std::string_view text, std::size_t max_chars) {
    return !is_blank(text) && scalar_count(text) <= max_chars;
}

// Gives JSON null for an entry that does not qualify, which matrix_recent_drafts takes as the sign
// to skip it. The state is read from the nested launch object, and a missing launch disqualifies
// the entry. The title must be a string but may be empty, while an empty accountId is refused.
Json recent_draft(const Json& request) {
    const Json* id = member(request, "requestId");
    const Json* launch = member(request, "launch");
    const Json* account = member(request, "accountId");
    const Json* version = member(request, "version");
    const Json* title = member(request, "title");
    const bool qualifies = id != nullptr && id->is_string() && uuid_key(id->get_ref<const std::string&>()) &&
                           string_in(launch == nullptr ? nullptr : member(*launch, "draftStatus"), review_states) &&
                           account != nullptr && account->is_string() &&
                           !account->get_ref<const std::string&>().empty() && version != nullptr &&
                           positive_integer(*version) && title != nullptr && title->is_string();
    if (!qualifies) {
        return nullptr;
    }
    return {{"id", *id}, {"accountId", *account}, {"version", *version}, {"title", *title}};
}

// The session and turn of the completed execution `source_id` of this profile, from the list cached for `key`.
Result<Json> continuation_of(Broker& broker, const SessionKey& key, std::string_view source_id,
                             std::string_view account_id) {
    // An execution without an account never matches, and one of another profile is refused with
    // the same message as an unknown id. The three values are copied into new strings, so the
    // result does not depend on the list after the callback ends.
    return broker.with_executions(key, workspace_changed, [&](const ExecutionList& executions) -> Result<Json> {
        const auto found = std::ranges::find_if(executions, [&](const Execution& e) {
            return e.id == source_id && e.status == "completed" && e.account_id && *e.account_id == account_id;
        });
        if (found == executions.end()) {
            return fail(std::string(continuation_unavailable));
        }
        return Json{{"id", std::string(found->id)},
                    {"sessionId", std::string(found->session_id)},
                    {"turnId", std::string(found->turn_id)}};
    });
}

// Compares the receipt with the draft as it was sent, so after a plan the expected body is the
// plan's commission, not the objective from the arguments. The draft must hold all four keys as
// strings, since at throws on a missing one.
bool receipt_agrees(const Json& receipt, const Json& draft) {
    if (!receipt.is_object()) {
        return false;
    }
    for (const char* key : {"requestId", "accountId", "body", "title"}) {
        if (!has_string(receipt, key, draft.at(key).get_ref<const std::string&>())) {
            return false;
        }
    }
    if (!has_string(receipt, "status", draft_status)) {
        return false;
    }
    const Json* sent = member(draft, "continuation");
    const Json* returned = member(receipt, "continuation");
    // Without a continuation in the draft, the receipt may omit the member or carry null; with
    // one, it must return an equal object.
    const bool continuation_agrees =
        sent == nullptr ? (returned == nullptr || returned->is_null()) : (returned != nullptr && *returned == *sent);
    const Json* version = member(receipt, "version");
    return continuation_agrees && version != nullptr && positive_integer(*version);
}

}  // namespace

// Unsigned values are read as unsigned first: 9223372036854775808 is a valid version, but read as
// a signed 64-bit number it would no longer be positive. Zero, negative numbers and fractions such
// as 1.0 are refused.
bool positive_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() > 0;
    }
    return value.is_number_integer() && value.get<std::int64_t>() > 0;
}

Answer matrix_profiles(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    const auto document = session_read(broker, key, accounts_path, accounts_limit,
                                       {profiles_unreachable, workspace_changed, profiles_invalid});
    if (!document) {
        return fail(document.error());
    }
    const Json* accounts = member(*document, "accounts");
    if (accounts == nullptr || !accounts->is_array()) {
        return fail(std::string(profiles_unavailable));
    }
    Json profiles = Json::array();
    for (const Json& account : *accounts) {
        const Json* id = member(account, "id");
        const Json* archived = member(account, "archived");
        // The two flags have opposite defaults: a profile without "configured" is left out, one
        // without "archived" is kept. One malformed entry is skipped and does not fail the list.
        if (id == nullptr || !id->is_string() || !is_true(member(account, "configured")) || is_true(archived)) {
            continue;
        }
        const Json* name = member(account, "name");
        // The id stands in for a missing name: {"id": "a", "configured": true} becomes {"id": "a",
        // "name": "a"}.
        profiles.push_back({{"id", *id}, {"name", name != nullptr && name->is_string() ? *name : *id}});
    }
    return reply(profiles);
}

Answer matrix_recent_drafts(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    net::Request request;
    request.url = broker.origin() + std::string(work_list_path);
    request.header("Cookie", session_cookie(key.token), net::Sensitivity::sensitive);
    request.header("Accept", "application/json");
    const auto document = session_json(broker, key, request, work_list_limit,
                                       {work_list_unreachable, work_list_unverified, work_list_invalid});
    if (!document) {
        // A list read for another sign-in is one this session cannot vouch for.
        return document.error().kind == FailureKind::changed ? fail(std::string(work_list_unverified))
                                                             : fail(document.error());
    }
    // Both schema names and contract version 1 must match exactly before any entry is read, so a
    // list in another format is refused whole and not half understood.
    const Json* contract = member(*document, "contract");
    const Json* contract_version = contract == nullptr ? nullptr : member(*contract, "version");
    if (!has_string(*document, "schema", work_list_schema) || contract == nullptr ||
        !has_string(*contract, "schema", submission_contract_schema) || contract_version == nullptr ||
        !contract_version->is_number_integer() || contract_version->get<std::int64_t>() != 1) {
        return fail(std::string(work_list_unverified));
    }
    const Json* requests = member(*document, "requests");
    if (requests == nullptr || !requests->is_array() || requests->size() > work_list_max_requests) {
        return fail(std::string(work_list_over_limit));
    }
    Json drafts = Json::array();
    for (const Json& request_entry : *requests) {
        // Counts the drafts kept, not the entries seen, so skipped entries do not use up places.
        // The server's order is preserved.
        if (drafts.size() == recent_drafts_max) {
            break;
        }
        if (Json draft = recent_draft(request_entry); !draft.is_null()) {
            drafts.push_back(std::move(draft));
        }
    }
    return reply(drafts);
}

// Judges the arguments alone; save_matrix_draft does not repeat these tests.
Result<void> check_draft(const Arguments& args) {
    if (!uuid_key(args.string("requestId")) || !draft_profile(args.string("accountId")) ||
        !filled_within(args.string("title"), title_max_chars) ||
        !filled_within(args.string("body"), objective_max_chars)) {
        return fail(std::string(draft_inputs_invalid));
    }
    return {};
}

// Looser than check_draft: the account id is bounded in length, but its characters are not
// restricted.
Result<void> check_draft_identity(const Arguments& args) {
    const std::string& account_id = args.string("accountId");
    if (!uuid_key(args.string("requestId")) || account_id.empty() || account_id.size() > account_id_max_bytes) {
        return fail(std::string(draft_identity_incomplete));
    }
    return {};
}

Answer save_matrix_draft(CommandContext& context) {
    Broker& broker = context.broker;
    const Arguments& args = context.args;
    const SessionKey& key = context.key();
    const std::string& request_id = args.string("requestId");
    const std::string& account_id = args.string("accountId");
    const std::string& objective = args.string("body");
    const auto source_id = args.optional_string("sourceId");
    const auto plan = args.matrix_plan("plan");
    // A draft either continues an execution or follows a plan; both together are refused before
    // anything is looked up or sent.
    if (source_id && plan) {
        return fail(std::string(continuation_with_plan));
    }

    // The form of a draft without a plan: the objective is the body, there are no lanes and
    // workers is 0. A plan replaces all three below.
    Json draft = {
        {"requestId", request_id}, {"accountId", account_id},      {"title", args.string("title")}, {"body", objective},
        {"status", draft_status},  {"documentType", "commission"}, {"returnMode", "workspace"},     {"workers", 0}};
    if (plan) {
        auto applied = plan->apply(objective);
        if (!applied) {
            return fail(std::move(applied).error());
        }
        draft["body"] = std::move(applied->commission);
        draft["lanes"] = std::move(applied->lanes);
        draft["workers"] = applied->workers;
    }
    if (source_id) {
        // Looked up before the write, so an execution that cannot be continued stops the save with
        // nothing sent.
        auto continuation = continuation_of(broker, key, *source_id, account_id);
        if (!continuation) {
            return fail(std::move(continuation).error());
        }
        draft["continuation"] = std::move(*continuation);
    }

    const auto receipt = session_write(broker, key, draft_path, draft, draft_limit,
                                       {draft_unconfirmed, workspace_changed, draft_receipt_incomplete});
    if (!receipt) {
        return fail(receipt.error());
    }
    // The draft has already been sent here, so this failure means the answer does not match it,
    // not that nothing was stored.
    if (!receipt_agrees(*receipt, draft)) {
        return fail(std::string(draft_receipt_disagrees));
    }
    // The version is certain to be present and positive, because receipt_agrees has just tested
    // it.
    return reply({{"id", request_id}, {"accountId", account_id}, {"version", receipt->at("version")}});
}

Answer open_reviewed_draft(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    const std::string& request_id = context.args.string("requestId");
    const std::string& account_id = context.args.string("accountId");
    const auto held_version = context.args.u64("version");
    const auto document = session_read(broker, key, std::string(draft_queue_path) + request_id, draft_limit,
                                       {draft_unreadable, workspace_changed, draft_receipt_invalid});
    if (!document) {
        return fail(document.error());
    }
    const Json* queue = member(*document, "queue");
    if (queue == nullptr || !queue->is_array()) {
        return fail(std::string(draft_receipts_unavailable));
    }
    // The size is tested first, so front is never called on an empty queue. Exactly one entry must
    // come back, and it must name both the request and the profile asked for.
    if (queue->size() != 1 || !has_string(queue->front(), "requestId", request_id) ||
        !has_string(queue->front(), "accountId", account_id)) {
        return fail(std::string(draft_not_on_profile));
    }
    const Json& entry = queue->front();
    const Json* version = member(entry, "version");
    if (version == nullptr || !positive_integer(*version)) {
        return fail(std::string(draft_revision_unavailable));
    }
    const auto current_version = version->get<std::uint64_t>();
    // The held version is optional, and without it any current version is accepted. A caller
    // holding 3 when the server answers 4 is told that the draft changed.
    if (held_version && *held_version != current_version) {
        return fail(std::string(draft_changed));
    }
    if (!string_in(member(entry, "status"), review_states)) {
        return fail(std::string(draft_past_review));
    }
    // Checked again because the session may have changed during the read; it comes last, just
    // before the key's token is used to open the page.
    if (auto same = still_current(broker, key.generation, workspace_changed); !same) {
        return fail(std::move(same).error());
    }
    // Carries the version just read, so the page is given a definite revision even when the caller
    // held none.
    const std::pair<std::string, std::string> query[] = {
        {"requestId", request_id}, {"version", std::to_string(current_version)}, {"accountId", account_id}};
    const std::string address = broker.origin() + std::string(review_page) + "?" + url::form_urlencode(query);
    // The token is passed beside the address and is not part of its query.
    if (auto opened = context.app.open_workspace_url(key.token, address); !opened) {
        return fail(std::move(opened).error());
    }
    return nothing();
}

}  // namespace lumetra
