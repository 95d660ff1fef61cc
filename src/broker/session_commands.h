#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "broker/command.h"
#include "broker/execution.h"
#include "platform/secret_store.h"

namespace lumetra {

class Broker;
class Application;

inline constexpr std::string_view invalid_sign_in = "Lumetra returned an invalid sign-in.";
inline constexpr std::string_view sign_in_changed = "Lumetra sign-in changed. Try refreshing.";
inline constexpr std::string_view saved_session_not_removed = "Could not remove the saved session from Keychain.";
inline constexpr std::string_view pairing_unreadable = "Could not read the pairing session.";
inline constexpr std::string_view pairing_invalid = "Invalid pairing session.";
inline constexpr std::string_view pairing_not_saved = "Could not save the Lumetra session in Keychain.";
inline constexpr std::string_view pairing_verified = "Lumetra pairing verified and saved to Keychain.";
inline constexpr std::string_view pairing_failed = "Lumetra pairing failed: ";

// Brings the session in line with the workspace window's cookie: nothing when there is no new session, the
// adopted session's executions when one was adopted, or a message.
Result<std::optional<ExecutionList>> sync_hosted_session(Application& app, Broker& broker);

// Pairing from standard input, before any window exists: the one line it prints, with its line break.
std::string pair_from_input(Broker& broker, Application& app, std::string_view bundle_id, std::istream& input);

// The saved session read at start-up, once that read has answered: adopted as a pairing is, but only while the
// session is still as start-up left it (no token, generation 0), so that a pairing, sign-in or sign-out that came
// first stands. `sign_in_pages` runs first under the same switch, so no synchronisation can see the token without
// its cookie. True when adopted.
Result<bool> adopt_saved_session(Broker& broker, const std::string& token,
                                 const std::function<Result<void>()>& sign_in_pages);

Answer disconnect(CommandContext& context);
Answer unlock_workspace(CommandContext& context);
Answer workspace_session_ready(CommandContext& context);
Answer open_lumetras(CommandContext& context);

}  // namespace lumetra
