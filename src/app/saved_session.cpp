/*
 * Gets a saved session's token from the secret store without blocking its caller, and brings a
 * token that comes late into the running application. One detached thread reads and a second
 * prints a line when the answer takes too long; both share one mutex-guarded object with whoever
 * asks for the answer. That mutex decides the order: an answer that comes first is stored for
 * pickup, one that comes second goes straight to the callback left behind. A late token is then
 * adopted through the broker, with window work posted to the main thread.
 */
#include "app/saved_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/desktop.h"
#include "broker/session_commands.h"
#include "broker/session_store.h"
#include "common/build_settings.h"
#include "hosted/cookie_bridge.h"
#include "runtime/runtime.h"

namespace lumetra::app {

namespace {

// How long start-up lets the saved session's read go unanswered before saying so.
constexpr auto saved_session_patience = std::chrono::seconds(5);

void say(std::string_view line) {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

template <class T>
Result<T> explained(Result<T> result) {
    // Presence is asked only after a failure; with a service running, the store's own error passes
    // through unchanged.
    if (!result && !platform::secret_service_present()) {
        return fail(std::string(no_secret_service));
    }
    return result;
}

}  // namespace

Result<std::optional<std::string>> SessionKeyring::read(std::string_view service, std::string_view account) {
    return explained(inner_->read(service, account));
}

Result<void> SessionKeyring::write(std::string_view service, std::string_view account, std::string_view secret) {
    return explained(inner_->write(service, account, secret));
}

Result<void> SessionKeyring::remove(std::string_view service, std::string_view account) {
    return explained(inner_->remove(service, account));
}

std::shared_ptr<SavedSessionRead> SavedSessionRead::start(std::shared_ptr<platform::SecretStore> secrets) {
    auto read = std::make_shared<SavedSessionRead>();
    // Both threads hold the shared pointer, so the object outlives a caller that drops it.
    std::thread([read, secrets = std::move(secrets)] {
        const bool present = platform::secret_service_present();
        read->answered(present ? read_saved_session(*secrets, build::bundle_id, build::service_origin) : std::nullopt,
                       present ? std::nullopt : std::optional(no_secret_service));
    }).detach();
    std::thread([read] {
        std::unique_lock lock(read->mutex_);
        // The predicate covers an answer given before this wait began: it then returns at once and
        // nothing is printed.
        if (!read->changed_.wait_for(lock, saved_session_patience, [&read] { return read->answered_; })) {
            say(saved_session_pending);
        }
    }).detach();
    return read;
}

// An empty outer optional means no answer yet; an empty inner one means the read answered without
// a token.
std::optional<std::optional<std::string>> SavedSessionRead::answer_or(Late late) {
    std::lock_guard lock(mutex_);
    if (notice_) {
        say(*notice_);
    }
    if (answered_) {
        return std::optional(std::move(token_));
    }
    late_ = std::move(late);
    return std::nullopt;
}

void SavedSessionRead::answered(std::optional<std::string> token, std::optional<std::string_view> notice) {
    std::unique_lock lock(mutex_);
    answered_ = true;
    Late late = std::move(late_);
    if (!late) {
        token_ = std::move(token);
        notice_ = notice;
        lock.unlock();
        changed_.notify_all();
        return;
    }
    if (notice) {
        say(*notice);
    }
    // The callback runs without the mutex, so however long it takes, it holds up no other thread
    // here.
    lock.unlock();
    changed_.notify_all();
    late(std::move(token));
}

void adopt_late(Broker& broker, hosted::WorkspaceContext& workspace, const std::string& token) {
    platform::Shell& shell = workspace.shell;
    const auto set_cookie = [&shell, &workspace, &token]() -> Result<void> {
        return runtime::ask_main_thread<void>(
            shell.main_thread(), Message(std::string(hosted::workspace_not_connected)),
            [&shell, &workspace, token](runtime::Respond<void> answer) {
                platform::Window* window = shell.find(hosted::workspace_label);
                if (window == nullptr) {
                    answer({});  // a workspace window made later sets the cookie of the session held then
                    return;
                }
                window->set_cookie(hosted::session_cookie_for(token, workspace.service.host()), std::move(answer));
            });
    };
    auto adopted = adopt_saved_session(broker, token, set_cookie);
    if (!adopted || !*adopted) {
        return;
    }
    shell.main_thread().post([&shell, &workspace] {
        platform::Window* window = shell.find(hosted::workspace_label);
        // The added slash keeps a longer host name that merely begins with the origin from
        // matching.
        if (window != nullptr && window->current_url().starts_with(workspace.service.origin() + "/")) {
            (void)window->navigate(workspace.service.page(hosted::lumetras_path));
        }
    });
}

}  // namespace lumetra::app
