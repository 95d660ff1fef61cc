#pragma once

#include <functional>
#include <span>
#include <string>

#include "platform/shell.h"

namespace lumetra::app {

inline constexpr std::string_view tls_client_failed = "TLS client";
// A later launch with "--pair-stdin" while an instance runs: nothing is read or changed.
inline constexpr std::string_view pairing_while_running =
    "Lumetra is already running; quit it first to pair a session from standard input.";

// No session bus: the single-instance name could not be registered.
inline constexpr std::string_view no_session_bus =
    "Lumetra found no session bus (DBUS_SESSION_BUS_ADDRESS): later launches cannot reach this one, and a second "
    "start on the same data folder is refused.";
// Another process holds the data folder's lock; the folder and "; quit it first." follow.
inline constexpr std::string_view data_folder_in_use = "Lumetra is already running with the data folder ";
// The saved session's read has not answered within a few seconds (a keyring's unlock prompt, most often).
inline constexpr std::string_view saved_session_pending =
    "Lumetra is still waiting for the Secret Service to read the saved session (is it asking to unlock the "
    "keyring?); the windows stay signed out until it answers.";

// The policy every packaged page is served under.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'";

// Called once the shell exists, before setup; the end-to-end driver attaches itself here.
using ShellReady = std::function<void(platform::Shell&)>;

// The process entry: start-up in order, then the event loop until the application ends. Returns the exit
// status. `browser_launcher` is the program that opens the system browser (a build setting).
int run(std::span<const std::string> arguments, std::string_view browser_launcher,
        const ShellReady& on_shell_ready = {});

}  // namespace lumetra::app
