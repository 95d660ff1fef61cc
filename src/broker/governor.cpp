/*
 * Checks, stores and uses one authenticated Vellmar connection, and measures two model routes
 * without credentials. governor_connect confirms an origin, account and token against the
 * service's catalog before storing them; governor_operation and governor_run_state then work from
 * a copy of what was stored. Authenticated traffic goes through governor_call, which turns
 * transport, status and parse failures into errors. Because the session can change while a request
 * is under way, its generation is compared again before a reply is accepted or a connection
 * stored. A reply must also repeat the account it was asked for, and the request identifier when
 * one was sent.
 */
#include "broker/governor.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/session_commands.h"
#include "broker/snapshot.h"
#include "common/text.h"
#include "net/url.h"

namespace lumetra {

namespace {

// Handed to read_body to judge the reply's status. A 404 gets its own failure kind, so a caller
// can tell a missing record from other refusals; 299 still passes and 300 fails with its number in
// the text.
Result<void> vellmar_status(std::uint16_t status) {
    if (status == 404) {
        return fail(vellmar_no_record, FailureKind::no_record);
    }
    // Any success status is read: a 201 from Vellmar is not a failure of Lumetra's.
    if (status < 200 || status > 299) {
        return fail("Vellmar returned HTTP " + std::to_string(status) + ".");
    }
    return {};
}

// Looks for an entry in the "data" array whose "id" is the Governor model's. A missing or
// non-array "data" and an empty array all give false rather than an error.
bool lists_governor_model(const Json& models) {
    const Json* data = member(models, "data");
    if (data == nullptr || !data->is_array()) {
        return false;
    }
    return std::ranges::any_of(*data, [](const Json& model) { return has_string(model, "id", governor_model_id); });
}

bool access_token(std::string_view token) {
    // Codes 33 to 126 are printable ASCII without the space, so no line break or blank can get
    // into the Authorization header built from the token. Both length bounds are inclusive.
    return token.size() >= vellmar_token_min_bytes && token.size() <= vellmar_token_max_bytes &&
           std::ranges::all_of(token, [](char c) { return c >= 33 && c <= 126; });
}

bool bare_origin(const url::Url& origin) {
    // An https address with nothing after its host parses to a path of one empty segment, which is
    // the only path let through. A port is not looked at, so an origin may carry one.
    return origin.scheme == "https" && origin.host && !origin.host->empty() && origin.username.empty() &&
           origin.password.empty() && !origin.query && !origin.fragment && !origin.opaque_path &&
           origin.path.size() == 1 && origin.path[0].empty();
}

}  // namespace

// The presence of `body` alone decides between POST and GET. The result is any JSON that parses;
// what it says about account or request is left for the caller to compare.
Result<Json> governor_call(const net::HttpClient& client, const std::string& url, const std::optional<Json>& body,
                           std::string_view access_token) {
    net::Request request;
    request.url = url;
    if (body) {
        request.method = "POST";
        request.body = to_text(*body);
        request.header("Content-Type", "application/json");
    }
    request.header("Authorization", "Bearer " + std::string(access_token), net::Sensitivity::sensitive);
    request.header("User-Agent", std::string(governor_user_agent));
    auto reply_body = read_body(client, request, governor_reply_limit, vellmar_unreachable, &vellmar_status);
    if (!reply_body) {
        return fail(std::move(reply_body).error());
    }
    auto document = parse_json(*reply_body);
    if (!document) {
        return fail(std::string(vellmar_reply_invalid));
    }
    return std::move(*document);
}

// A failed probe is still a result: with no status received, `httpStatus` is null and
// `modelVerified` false. The request carries no Authorization header.
Json probe_route(const net::HttpClient& client, const std::string& url) {
    const auto start = std::chrono::steady_clock::now();
    net::Request request;
    request.url = url;
    request.header("User-Agent", std::string(governor_user_agent));
    // The body is only wanted from a 200, so any other status stops the read at the head; a 503,
    // say, is reported as 503 with the model unverified.
    const net::BoundedReply read = net::read_bounded(client, request, probe_limit, [](const net::ReplyHead& head) {
        return head.status == 200 ? net::Flow::proceed : net::Flow::stop;
    });
    bool verified = false;
    // Only a body that arrived whole is parsed.
    if (read.outcome == net::Outcome::complete && read.status == 200) {
        const auto models = parse_json(read.body);
        verified = models && lists_governor_model(*models);
    }
    // Taken after the body is read and parsed, so the time covers the whole probe and not just the
    // wait for the head.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {{"httpStatus", read.status ? Json(*read.status) : Json(nullptr)},
            {"modelVerified", verified},
            {"elapsedMs", elapsed.count()}};
}

Answer governor_routes(CommandContext& context) {
    Broker& broker = context.broker;
    const net::HttpClient& client = *broker.client;
    const ServiceSettings& settings = broker.settings();
    try {
        // One probe runs on its own thread while the other runs here, so probes of 300 and 200 ms
        // take about 300 ms together. The lambda refers to locals of this function; that holds
        // because a future from std::async waits for its task when destroyed, even if the second
        // probe throws.
        auto original =
            std::async(std::launch::async, [&] { return probe_route(client, settings.governor_original_route); });
        Json concept_route = probe_route(client, settings.governor_concept_route);
        // get() waits for the other thread and rethrows what its probe threw, which is why it
        // stands inside the try, as does std::async, which throws when no thread can be started.
        return reply({{"original", original.get()}, {"concept", std::move(concept_route)}});
    } catch (const std::exception&) {
        return fail(std::string(original_probe_interrupted));
    }
}

// Everything typed in is checked before the token leaves the process, and the connection is stored
// last, so a failure at any step leaves the earlier connection in place.
Answer governor_connect(CommandContext& context) {
    Broker& broker = context.broker;
    const std::string& account = context.args.string("account");
    const std::string& token = context.args.string("token");
    const SessionKey& key = context.key();
    auto origin = url::parse(trim_white_space(context.args.string("endpoint")));
    if (!origin) {
        return fail(std::string(vellmar_origin_invalid));
    }
    if (!bare_origin(*origin)) {
        return fail(std::string(vellmar_origin_not_bare));
    }
    if (is_blank(account) || account.size() > vellmar_account_max_bytes || !access_token(token)) {
        return fail(std::string(vellmar_credentials_invalid));
    }
    // The serialised origin ends in a slash, which the path constants rely on. The same text is
    // stored and returned as `scope`, and governor_operation later compares it exactly.
    const std::string scope = origin->serialize();
    auto catalog = governor_call(*broker.client, scope + std::string(governor_catalog_path), std::nullopt, token);
    if (!catalog) {
        return fail(std::move(catalog).error());
    }
    const Json* profiles = member(*catalog, "profiles");
    if (!has_string(*catalog, "account", account) || profiles == nullptr || !profiles->is_array()) {
        return fail(std::string(vellmar_catalog_unconfirmed));
    }
    // The session stays locked while the connection is stored, so a sign-out cannot slip in between the check
    // and the store and leave this connection behind for the next user.
    auto stored = broker.with_session_and_governor(
        [&](const Session& held, std::optional<GovernorConnection>& governor) -> Result<void> {
            if (!held.token) {
                return fail(connect_workspace, FailureKind::signed_out);
            }
            // The key was taken before the catalog request; a different generation means the
            // session was replaced meanwhile, and the confirmed connection does not belong to the
            // new one.
            if (held.generation != key.generation) {
                return fail(std::string(vellmar_catalog_unconfirmed));
            }
            governor = GovernorConnection{scope, account, token};
            return {};
        });
    if (!stored) {
        return fail(std::move(stored).error());
    }
    return reply({{"scope", scope}, {"catalog", std::move(*catalog)}});
}

namespace {

// Gives back a copy, so the network request that follows runs outside with_governor and keeps one
// origin, account and token throughout, even if the user reconnects meanwhile.
Result<GovernorConnection> remembered_connection(Broker& broker) {
    return broker.with_governor([](const std::optional<GovernorConnection>& governor) -> Result<GovernorConnection> {
        if (!governor) {
            return fail(std::string(vellmar_connect_first));
        }
        return *governor;
    });
}

}  // namespace

// Any other text, including a state not known here, counts as still running.
bool governor_run_ended(std::string_view state) {
    return state == "succeeded" || state == "failed";
}

// Makes the same request as the "check" action, but without a page's scope and account to compare,
// and demands both `run_id` and `state` as strings.
Result<GovernorRun> governor_run_state(Broker& broker, const SessionKey& key, std::string_view request_id) {
    auto connection = remembered_connection(broker);
    if (!connection) {
        return fail(std::move(connection).error());
    }
    auto answer = governor_call(*broker.client,
                                connection->origin + std::string(governor_requests_path) + std::string(request_id),
                                std::nullopt, connection->access_token);
    if (!answer) {
        return fail(std::move(answer).error());
    }
    // Checked after the reply and not before the request, since the session may change during the
    // wait.
    if (auto same = still_current(broker, key.generation, vellmar_identity_unconfirmed); !same) {
        return fail(std::move(same).error());
    }
    const Json* run_id = member(*answer, "run_id");
    const Json* state = member(*answer, "state");
    if (!has_string(*answer, "account", connection->account) || !has_string(*answer, "request_id", request_id) ||
        run_id == nullptr || !run_id->is_string() || state == nullptr || !state->is_string()) {
        return fail(std::string(vellmar_identity_unconfirmed));
    }
    return GovernorRun{run_id->get<std::string>(), state->get<std::string>()};
}

Answer governor_operation(CommandContext& context) {
    Broker& broker = context.broker;
    const Arguments& args = context.args;
    const SessionKey& key = context.key();
    auto remembered = remembered_connection(broker);
    if (!remembered) {
        return fail(std::move(remembered).error());
    }
    const GovernorConnection connection = std::move(*remembered);
    // The page names the connection it believes in, so an action prepared under one account is not
    // carried out under another connected since.
    if (args.string("scope") != connection.origin || args.string("expectedAccount") != connection.account) {
        return fail(std::string(vellmar_connection_changed));
    }
    auto request_id = args.optional_string("requestId");
    // A malformed identifier is treated as absent: "check" and "deploy" then refuse, while
    // "offers" goes on without it.
    if (request_id && !uuid_key(*request_id)) {
        request_id.reset();
    }
    const std::string& action = args.string("action");
    std::string address = connection.origin;
    // Stays empty for "check" and "offers", which makes governor_call send a GET; only "deploy"
    // fills it.
    std::optional<Json> body;
    if (action == "check") {
        if (!request_id) {
            return fail(std::string(governor_request_invalid));
        }
        address += governor_requests_path;
        address += *request_id;
    } else if (action == "deploy") {
        if (!request_id) {
            return fail(std::string(governor_request_invalid));
        }
        const Json* plan = args.any("plan");
        if (plan == nullptr) {
            return fail(std::string(governor_plan_missing));
        }
        address += governor_runs_path;
        body = Json{{"request_id", *request_id}, {"plan", *plan}};
    } else if (action == "offers") {
        const auto profile = args.optional_string("profile");
        // Only a listed profile passes, so the query holds one of the known names.
        if (!profile || std::ranges::find(governor_profiles, *profile) == std::end(governor_profiles)) {
            return fail(std::string(governor_profile_invalid));
        }
        const std::pair<std::string, std::string> query[] = {{"profile", *profile}};
        address += governor_offers_path;
        address += "?" + url::form_urlencode(query);
    } else {
        return fail(std::string(governor_action_unknown));
    }

    auto answer = governor_call(*broker.client, address, body, connection.access_token);
    if (!answer) {
        return fail(std::move(answer).error());
    }
    if (auto same = still_current(broker, key.generation, vellmar_identity_unconfirmed); !same) {
        return fail(std::move(same).error());
    }
    // The identifier must be repeated whenever a well-formed one was given, even for "offers",
    // whose request does not send it.
    if (!has_string(*answer, "account", connection.account) ||
        (request_id && !has_string(*answer, "request_id", *request_id))) {
        return fail(std::string(vellmar_identity_unconfirmed));
    }
    // A deployment the user started and that is not over yet is followed until it is.
    if (action == "deploy") {
        // A missing or non-string state starts no following, yet the reply still goes back to the
        // page.
        if (const Json* state = member(*answer, "state");
            state != nullptr && state->is_string() && !governor_run_ended(state->get_ref<const std::string&>())) {
            context.app.governor_run_started(*request_id);
        }
    }
    return reply(*answer);
}

}  // namespace lumetra
