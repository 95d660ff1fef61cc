/*
 * Changes whose session the broker holds: by pairing from an input stream, following the workspace
 * window's cookie, adopting a saved token, or disconnecting. All but pairing hold session_switch
 * from start to end, so they run one after another. The Session they share is touched only inside
 * short with_session calls, with network, keyring and window work kept outside. Pairing and cookie
 * sign-in store a token only after a snapshot was fetched with it.
 */
#include "broker/session_commands.h"

#include <istream>
#include <iterator>
#include <mutex>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/offline.h"
#include "broker/session_store.h"
#include "broker/snapshot.h"
#include "common/text.h"

namespace lumetra {

namespace {

constexpr std::string_view lumetras_page = "/lumetras";

// The fetch comes first as proof that the token works, so a refused one leaves the keyring, the
// kept workspace and the session as they were. The session is set last, so a failed keyring write
// leaves it unchanged too.
Result<void> pair(Broker& broker, Application& app, std::string_view bundle_id, std::istream& input) {
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (input.bad() || !is_valid_utf8(text)) {
        return fail(std::string(pairing_unreadable));
    }
    // Piped input usually ends in a line break, which valid_cookie would refuse: "abc\n" becomes
    // "abc" and passes.
    const std::string token(trim_white_space(text));
    if (!valid_cookie(token)) {
        return fail(std::string(pairing_invalid));
    }
    auto list = broker.snapshot(token);
    if (!list) {
        return fail(std::move(list).error());
    }
    // Another user's kept workspace goes before this one's session exists.
    forget_kept_of_others(app, account_tag(token));
    if (auto saved = app.secrets().write(session_item_service(bundle_id), broker.origin(), token); !saved) {
        return fail(keychain_failure(pairing_not_saved, saved.error()));
    }
    return broker.with_session([&](Session& held) -> Result<void> {
        held.token = token;
        held.executions = std::move(*list);
        return {};
    });
}

}  // namespace

Result<std::optional<ExecutionList>> sync_hosted_session(Application& app, Broker& broker) {
    std::lock_guard switching(broker.session_switch);
    auto cookie = app.session_cookie();
    if (!cookie) {
        return fail(std::move(cookie).error());
    }
    // Both sides are optionals, so no cookie and no token compare equal: staying signed out counts
    // as unchanged and the old session is not ended again.
    auto unchanged = broker.with_session([&](const Session& held) -> Result<bool> { return *cookie == held.token; });
    if (!unchanged) {
        return fail(std::move(unchanged).error());
    }
    if (*unchanged) {
        return std::optional<ExecutionList>();
    }
    // The generation returned here marks this attempt. If the session is ended again during the
    // fetch, say moving it from 4 to 5, the final check sees the difference and drops the list.
    auto generation = broker.end_session();
    if (!generation) {
        return fail(std::move(generation).error());
    }
    // A sign-out or another user: what was kept for the old session goes before anything of a new one is read.
    forget_kept(app);
    if (!*cookie) {
        return std::optional<ExecutionList>();
    }
    const std::string token = **cookie;
    if (!valid_cookie(token)) {
        return fail(std::string(invalid_sign_in));
    }
    auto list = broker.snapshot(token);
    if (!list) {
        return fail(std::move(list).error());
    }
    // The user can sign out or switch accounts in the window while the snapshot is being fetched,
    // so the cookie must still equal the token that fetched the list.
    auto again = app.session_cookie();
    if (!again) {
        return fail(std::move(again).error());
    }
    if (!*again || **again != token) {
        return fail(std::string(sign_in_changed));
    }
    return broker.with_session([&](Session& held) -> Result<std::optional<ExecutionList>> {
        if (held.generation != *generation) {
            return fail(std::string(connection_changed));
        }
        held.token = token;
        // Copied here and moved on the next line, in that order, because the session and the
        // caller each need the list.
        held.executions = *list;
        return std::optional<ExecutionList>(std::move(*list));
    });
}

std::string pair_from_input(Broker& broker, Application& app, std::string_view bundle_id, std::istream& input) {
    auto paired = pair(broker, app, bundle_id, input);
    return paired ? std::string(pairing_verified) + "\n" : std::string(pairing_failed) + paired.error().text + "\n";
}

// The cookie goes first: left behind after the session ended, it would look like a new sign-in to
// the next synchronisation. If clearing it fails, the session stands. A keyring failure is
// reported after the session has already ended.
Answer disconnect(CommandContext& context) {
    Broker& broker = context.broker;
    std::lock_guard switching(broker.session_switch);
    if (auto cleared = context.app.clear_session_cookie(); !cleared) {
        return fail(std::move(cleared).error());
    }
    if (auto ended = broker.end_session(); !ended) {
        return fail(std::move(ended).error());
    }
    forget_kept(context.app);
    // The keyring may ask the user to unlock it first and wait for the answer: the main thread reads the session
    // meanwhile (menu, page loads), so only the switch is held across that wait, which keeps the next session
    // change behind this one.
    if (auto removed = context.app.secrets().remove(session_item_service(broker.bundle_id()), broker.origin());
        !removed) {
        return fail(keychain_failure(saved_session_not_removed, removed.error()));
    }
    return nothing();
}

Result<bool> adopt_saved_session(Broker& broker, const std::string& token,
                                 const std::function<Result<void>()>& sign_in_pages) {
    std::lock_guard switching(broker.session_switch);
    // A sign-in or a sign-out since start-up came later, and stands.
    auto untouched =
        broker.with_session([](const Session& held) -> Result<bool> { return !held.token && held.generation == 0; });
    // Passes on either the failed read or false, meaning not adopted.
    if (!untouched || !*untouched) {
        return untouched;
    }
    if (auto signed_in = sign_in_pages(); !signed_in) {
        return fail(std::move(signed_in).error());
    }
    return broker.with_session([&](Session& held) -> Result<bool> {
        held.token = token;
        // Nothing was fetched with this token here, so the list stays empty until a snapshot fills
        // it.
        held.executions.clear();
        return true;
    });
}

// A successful snapshot is the proof of access, and its page is the answer.
Answer unlock_workspace(CommandContext& context) {
    return snapshot(context);
}

Answer workspace_session_ready(CommandContext& context) {
    return reply(Json(context.session.has_value()));
}

Answer open_lumetras(CommandContext& context) {
    if (auto opened =
            context.app.open_workspace_url(context.key().token, context.broker.origin() + std::string(lumetras_page));
        !opened) {
        return fail(std::move(opened).error());
    }
    return nothing();
}

}  // namespace lumetra
