/*
 * Runs the page's image commission operations and reads a run's state for following it. A table
 * gives each operation the arguments it requires and its reply limit; operation_of matches a call
 * against it, and image_commission builds the path and picks a session read or write from the
 * matching row. check_image_operation applies the same match without touching the session.
 */
#include "broker/images.h"

#include <algorithm>
#include <optional>
#include <string>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/replies.h"
#include "broker/snapshot.h"

namespace lumetra {

namespace {

enum class Needs { absent, present };

// `absent` forbids an argument rather than making it optional, so a surplus one is refused too.
// `limit` bounds the reply in bytes.
struct Operation {
    std::string_view name;
    Needs request_id;
    Needs artifact_id;
    Needs body;
    std::size_t limit;
};

constexpr Operation operations[] = {
    {"options", Needs::absent, Needs::absent, Needs::absent, image_options_limit},
    {"status", Needs::present, Needs::absent, Needs::absent, image_reply_limit},
    {"artifact", Needs::present, Needs::present, Needs::absent, image_artifact_limit},
    {"send", Needs::present, Needs::absent, Needs::present, image_reply_limit},
    {"review", Needs::present, Needs::absent, Needs::present, image_reply_limit},
};

constexpr std::string_view artifact_numbers[] = {"1", "2", "3"};

// True when the argument is there exactly if it is wanted.
bool fits(Needs need, bool present) {
    return present == (need == Needs::present);
}

// The row `operation` names, when the other arguments fit its pattern; null otherwise.
const Operation* operation_of(const Arguments& args) {
    const std::string& name = args.string("operation");
    const auto request_id = args.optional_string("requestId");
    const auto artifact_id = args.optional_string("artifactId");
    // An unknown name gives the end pointer, which the test below must rule out before it reads
    // the row.
    const auto* operation = std::ranges::find(operations, std::string_view(name), &Operation::name);
    // A request identifier that is there but malformed fails every row, including those that want none.
    if (operation == std::end(operations) || (request_id && !uuid_key(*request_id)) ||
        !fits(operation->request_id, request_id.has_value()) ||
        !fits(operation->artifact_id, artifact_id.has_value()) || !fits(operation->body, args.any("body") != nullptr) ||
        (artifact_id && std::ranges::find(artifact_numbers, *artifact_id) == std::end(artifact_numbers))) {
        return nullptr;
    }
    return operation;
}

}  // namespace

// A state not known here counts as still running.
bool image_run_ended(std::string_view state) {
    return state == image_run_completed || state == image_run_failed;
}

// Uses the path and limit of the "status" operation; a reply without a string `state` is an error,
// not a run that has ended.
Result<std::string> image_run_state(Broker& broker, const SessionKey& key, std::string_view request_id) {
    const std::string path = std::string(image_commissions_path) + "/" + std::string(request_id);
    auto document =
        session_read(broker, key, path, image_reply_limit, {image_unreachable, workspace_changed, image_reply_invalid});
    if (!document) {
        return fail(std::move(document).error());
    }
    const Json* state = member(*document, "state");
    if (state == nullptr || !state->is_string()) {
        return fail(std::string(image_reply_invalid));
    }
    return state->get<std::string>();
}

Result<void> check_image_operation(const Arguments& args) {
    if (operation_of(args) == nullptr) {
        return fail(std::string(image_operation_invalid));
    }
    return {};
}

Answer image_commission(CommandContext& context) {
    Broker& broker = context.broker;
    const Arguments& args = context.args;
    const SessionKey& key = context.key();
    // Matched again here, since the row decides the path, the limit and whether `body` may be
    // dereferenced below.
    const Operation* operation = operation_of(args);
    if (operation == nullptr) {
        return fail(std::string(image_operation_invalid));
    }
    const auto request_id = args.optional_string("requestId");
    const auto artifact_id = args.optional_string("artifactId");
    const Json* body = args.any("body");

    // "options" reads the bare path and "status" adds the identifier; "artifact" number 2 adds
    // /images/2 after it, and "send" adds /send.
    std::string path(image_commissions_path);
    if (request_id) {
        path += '/';
        path += *request_id;
    }
    const SessionReadTexts texts{image_unreachable, workspace_changed, image_reply_invalid};
    Result<Json> document = Json();
    if (operation->body == Needs::present) {
        // The operation's name is also the last path segment, so renaming a row that has a body
        // changes the address it writes to.
        path += '/';
        path += operation->name;
        document = session_write(broker, key, path, *body, operation->limit, texts);
    } else {
        if (artifact_id) {
            path += "/images/";
            path += *artifact_id;
        }
        document = session_read(broker, key, path, operation->limit, texts);
    }
    if (!document) {
        return fail(std::move(document).error());
    }
    // A run the user sent and that is not over yet is followed until it is.
    if (operation->name == "send") {
        // "review" also writes but starts no following. A reply without a string state is still
        // returned to the page.
        if (const Json* state = member(*document, "state");
            state != nullptr && state->is_string() && !image_run_ended(state->get_ref<const std::string&>())) {
            // The identifier is certain to be there, because the "send" row requires one.
            context.app.image_run_started(*request_id);
        }
    }
    return reply(*document);
}

}  // namespace lumetra
