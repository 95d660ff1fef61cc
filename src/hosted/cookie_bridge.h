#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "hosted/address_rules.h"
#include "platform/shell.h"

namespace lumetra::hosted {

inline constexpr std::string_view open_lumetras_first = "Open Lumetras from the Lumetra menu first.";
inline constexpr std::string_view sign_in_unreadable = "Could not read the Lumetra sign-in.";
inline constexpr std::string_view conflicting_sign_ins = "Lumetra returned conflicting sign-ins.";
inline constexpr std::string_view sign_in_not_cleared = "Could not clear the Lumetra sign-in.";

// The cookie match rule: among the cookies sent to the Lumetras page, those that are the session cookie.
std::vector<platform::Cookie> session_cookies(const std::vector<platform::Cookie>& cookies, std::string_view host);

// The session cookie as this application writes it.
platform::Cookie session_cookie_for(std::string_view token, std::string_view host);

// Both block the calling thread while the workspace window's cookie store answers on the main thread; called on
// the main thread, they fail at once.
Result<std::optional<std::string>> session_cookie(platform::Shell& shell, const ServiceAddress& service);
// Deletes every matching cookie. `window_missing` is set when there is no workspace window (nothing done).
Result<void> clear_session_cookie(platform::Shell& shell, const ServiceAddress& service, bool& window_missing);

}  // namespace lumetra::hosted
