/*
 * Fetches the final reply of a completed execution, saves an execution's PDF report to the
 * downloads folder, and finds the execution that carries a given artifact. Each path starts from
 * the broker's execution list for a session and copies what it needs out of the callback, so later
 * steps do not lean on the list. What the service returns is checked before use: a reply has to
 * repeat the execution's identifiers, and a report has to begin like a PDF. Only after that is the
 * reply kept for offline reading or the file given its name, and both of these depend on the
 * session still being current.
 */
#include "broker/replies.h"

#include <algorithm>
#include <utility>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/downloads.h"
#include "broker/offline.h"
#include "common/text.h"
#include "net/url.h"

namespace lumetra {

namespace {

// The reply must name this execution exactly, member by member.
bool matches(const Json& reply, std::string_view id, const Execution& execution) {
    const Json* available = member(reply, "available");
    const Json* truncated = member(reply, "textTruncated");
    // An execution without an account id never matches, and testing that first is what makes the
    // dereference after it valid. `textTruncated` may be true or false but must be a boolean,
    // because captured_reply passes it on without another check.
    return has_string(reply, "schema", reply_schema) && has_string(reply, "kind", "final") && available != nullptr &&
           available->is_boolean() && available->get<bool>() && has_string(reply, "id", id) &&
           has_string(reply, "sessionId", execution.session_id) && has_string(reply, "turnId", execution.turn_id) &&
           execution.account_id && has_string(reply, "accountId", *execution.account_id) && truncated != nullptr &&
           truncated->is_boolean();
}

}  // namespace

// Exactly 16 characters, each a digit or a lower-case a to f: "00ff00ff00ff00ff" passes, while
// "00FF00FF00FF00FF" or a 15-character id does not. Such an id has no character with a special
// meaning in an address, which matters because execution_reply puts it into the path unescaped.
bool execution_identity(std::string_view id) {
    return id.size() == 16 &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Checks go from the outside in, each with its own message: the body parses, it names this
// execution, it has usable text. A reply for another execution is therefore reported as a mismatch
// even when its text is missing too.
Result<Json> captured_reply(std::string_view body, std::string_view id, const Execution& execution) {
    auto reply_json = parse_json(body);
    if (!reply_json) {
        return fail(std::string(invalid_captured_reply));
    }
    if (!reply_json->is_object() || !matches(*reply_json, id, execution)) {
        return fail(std::string(reply_mismatch));
    }
    const Json* text = member(*reply_json, "text");
    // A text of exactly reply_max_chars still passes and one more is refused; execution_reply
    // sends the same number to the service as `maxChars`.
    if (text == nullptr || !text->is_string() || is_blank(text->get_ref<const std::string&>()) ||
        scalar_count(text->get_ref<const std::string&>()) > reply_max_chars) {
        return fail(std::string(no_captured_reply));
    }
    // `at` finds its member here because `matches` has already required it. keep_reply reads these
    // same two names, so renaming one means changing both places.
    return Json{{"text", *text}, {"truncated", reply_json->at("textTruncated")}};
}

Result<void> check_execution_identity(const Arguments& args) {
    if (!execution_identity(args.string("id"))) {
        return fail(std::string(invalid_execution_identity));
    }
    return {};
}

Answer execution_reply(CommandContext& context) {
    Broker& broker = context.broker;
    const std::string_view id = context.args.string("id");
    const SessionKey& key = context.key();
    // Runs before the lookup, so it happens even when the execution turns out to be unknown or its
    // reply cannot be read.
    context.app.execution_opened(id);
    auto execution =
        broker.with_executions(key, workspace_changed, [&](const ExecutionList& executions) -> Result<Execution> {
            const auto found = std::ranges::find_if(
                executions, [&](const Execution& e) { return e.id == id && e.status == "completed"; });
            if (found == executions.end()) {
                return fail(std::string(completed_execution_unavailable));
            }
            // Returned by value: the copy is still needed after the callback, for the query and
            // for checking the reply.
            return *found;
        });
    if (!execution) {
        return fail(std::move(execution).error());
    }
    // The account id is dereferenced for the query below, so an execution without one has to end
    // here.
    if (!execution->account_id) {
        return fail(std::string(execution_profile_unavailable));
    }

    const std::pair<std::string, std::string> query[] = {
        {"sessionId", std::string(execution->session_id)},  {"turnId", std::string(execution->turn_id)},
        {"accountId", std::string(*execution->account_id)}, {"kind", "final"},
        {"maxChars", std::to_string(reply_max_chars)},
    };
    const auto address =
        url::parse(broker.origin() + std::string(result_path) + std::string(id) + "?" + url::form_urlencode(query));
    if (!address) {
        return fail(std::string(invalid_result_address));
    }
    net::Request request;
    request.url = address->serialize();
    request.header("Cookie", session_cookie(key.token), net::Sensitivity::sensitive);
    request.header("Accept", "application/json");
    auto body = session_bytes(broker, key, request, reply_limit, reply_unreachable, workspace_changed);
    if (!body) {
        return fail(std::move(body).error());
    }
    auto captured = captured_reply(body->view(), id, *execution);
    if (!captured) {
        return fail(std::move(captured).error());
    }
    // Nothing is kept if the session has ended by now, and a failed write is ignored; the page
    // gets its reply either way.
    keep_opened_reply(context, key, id, *captured);
    return reply(*captured);
}

Answer download_report(CommandContext& context) {
    Broker& broker = context.broker;
    const std::string_view id = context.args.string("id");
    const SessionKey& key = context.key();
    auto artifact =
        broker.with_executions(key, connection_changed, [&](const ExecutionList& executions) -> Result<std::string> {
            const auto found =
                std::ranges::find_if(executions, [&](const Execution& e) { return std::string_view(e.id) == id; });
            // Unlike execution_reply, this asks for no particular status: having an artifact is
            // enough.
            if (found == executions.end() || !found->artifact) {
                return fail(std::string(no_downloadable_pdf));
            }
            return std::string(*found->artifact);
        });
    if (!artifact) {
        return fail(std::move(artifact).error());
    }

    // Read whatever the session does meanwhile: the file is named only under the session lock, below.
    auto body = broker.bytes(broker.get(*artifact, key.token), report_limit, report_unreachable);
    if (!body) {
        return fail(std::move(body).error());
    }
    // The marker must be the very first bytes, so an error page, an empty body or a PDF with
    // anything before it is refused before a file is written.
    if (!body->view().starts_with("%PDF-")) {
        return fail(std::string(report_not_pdf));
    }

    // The file is written with no lock held; only naming it, a moment's work, happens under the session lock.
    const auto downloads = context.app.downloads_directory();
    if (!downloads) {
        return fail(downloads_unavailable, FailureKind::storage);
    }
    auto file = UnnamedFile::write(*downloads, body->view(), SaveMessages{report_exists, report_not_saved});
    if (!file) {
        return fail(std::move(file).error());
    }
    // The identifier is made only of A-Z a-z 0-9 - _, since only such executions carry an artifact.
    const std::string name = std::string(report_file_prefix) + std::string(id) + ".pdf";
    // Published under the session lock, so a file read for a session that ended never appears.
    return broker.while_current(key, connection_changed, [&](const Session&) -> Answer {
        auto published = file->publish(name);
        if (!published) {
            return fail(std::move(published).error());
        }
        return reply(Json(name));
    });
}

// The reverse of the lookup in download_report: from an artifact to the id of the first execution
// carrying it, in whichever session is current at the call. Being signed out gives the session's
// own message, not the one for a missing PDF.
Result<std::string> execution_with_report(Broker& broker, std::string_view artifact) {
    auto key = broker.current();
    if (!key) {
        return fail(std::move(key).error());
    }
    return broker.with_executions(*key, connection_changed,
                                  [&](const ExecutionList& executions) -> Result<std::string> {
                                      const auto found = std::ranges::find_if(executions, [&](const Execution& e) {
                                          return e.artifact && std::string_view(*e.artifact) == artifact;
                                      });
                                      if (found == executions.end()) {
                                          return fail(std::string(no_downloadable_pdf));
                                      }
                                      return std::string(found->id);
                                  });
}

}  // namespace lumetra
