#include "hosted/cookie_bridge.h"

#include <optional>
#include <vector>

#include "hosted/workspace.h"

namespace lumetra::hosted {

namespace {

constexpr std::string_view session_cookie_name = "lumetra_session";

// The cookies read, or none when no window was there to read them through.
using Read = std::optional<std::vector<platform::Cookie>>;

// Which window's cookie store to use. Every window shares one store here, so signing out may go through any
// window; reading the session stays tied to the workspace window, whose pages hold it.
enum class Through { workspace_window, any_window };

platform::Window* cookie_window(platform::Shell& shell, Through through) {
    if (platform::Window* workspace = shell.find(workspace_label)) {
        return workspace;
    }
    if (through == Through::any_window) {
        const auto windows = shell.windows();
        return windows.empty() ? nullptr : windows.front();
    }
    return nullptr;
}

// Asks the main thread for the cookies of the Lumetras page and waits for the answer.
Result<Read> read_cookies(platform::Shell& shell, const ServiceAddress& service, Through through) {
    return runtime::ask_main_thread<Read>(
        shell.main_thread(), Message(std::string(sign_in_unreadable)),
        [&shell, through, url = service.page(lumetras_path)](const runtime::Respond<Read>& answer) {
            platform::Window* workspace = cookie_window(shell, through);
            if (workspace == nullptr) {
                answer(Read());
                return;
            }
            workspace->cookies_for(url, [answer](Result<std::vector<platform::Cookie>> cookies) {
                answer(cookies ? Result<Read>(std::move(*cookies))
                               : Result<Read>(fail(std::string(sign_in_unreadable))));
            });
        });
}

Result<void> delete_cookie(platform::Shell& shell, const platform::Cookie& cookie) {
    return runtime::ask_main_thread<void>(shell.main_thread(), Message(std::string(sign_in_not_cleared)),
                                          [&shell, cookie](const runtime::Respond<void>& answer) {
                                              platform::Window* workspace = cookie_window(shell, Through::any_window);
                                              if (workspace == nullptr) {
                                                  answer(fail(std::string(sign_in_not_cleared)));
                                                  return;
                                              }
                                              workspace->delete_cookie(cookie, answer);
                                          });
}

}  // namespace

std::vector<platform::Cookie> session_cookies(const std::vector<platform::Cookie>& cookies, std::string_view host) {
    std::vector<platform::Cookie> out;
    for (const platform::Cookie& cookie : cookies) {
        std::string_view domain = cookie.domain;
        if (domain.starts_with('.')) {
            domain.remove_prefix(1);
        }
        if (cookie.name == session_cookie_name && domain == host && cookie.path == "/" && cookie.secure &&
            cookie.http_only) {
            out.push_back(cookie);
        }
    }
    return out;
}

platform::Cookie session_cookie_for(std::string_view token, std::string_view host) {
    return {std::string(session_cookie_name), std::string(token), std::string(host), "/", true, true};
}

Result<std::optional<std::string>> session_cookie(platform::Shell& shell, const ServiceAddress& service) {
    const Result<Read> read = read_cookies(shell, service, Through::workspace_window);
    if (!read) {
        return fail(std::string(sign_in_unreadable));
    }
    if (!*read) {
        return fail(std::string(open_lumetras_first));
    }
    const auto matching = session_cookies(**read, service.host());
    if (matching.size() > 1) {
        return fail(std::string(conflicting_sign_ins));
    }
    return matching.empty() ? std::optional<std::string>() : std::optional<std::string>(matching.front().value);
}

Result<void> clear_session_cookie(platform::Shell& shell, const ServiceAddress& service, bool& window_missing) {
    // The hosted session cookie is cleared from the shared store even with the workspace window closed, or a
    // window opened later would sign the application in again.
    const Result<Read> read = read_cookies(shell, service, Through::any_window);
    window_missing = read && !*read;
    if (window_missing) {
        return {};
    }
    if (!read) {
        return fail(std::string(sign_in_unreadable));
    }
    for (const platform::Cookie& cookie : session_cookies(**read, service.host())) {
        if (auto deleted = delete_cookie(shell, cookie); !deleted) {
            return fail(std::string(sign_in_not_cleared));
        }
    }
    return {};
}

}  // namespace lumetra::hosted
