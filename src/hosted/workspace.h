#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "hosted/address_rules.h"
#include "platform/shell.h"

namespace lumetra::hosted {

inline constexpr std::string_view workspace_label = "workspace";
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view local_tools_failed = "Lumetra local tools unavailable: ";
inline constexpr std::string_view startup_failed = "Lumetra Preview startup";
// The name under which every page script of the workspace window receives the service origin.
inline constexpr std::string_view service_origin_value = "__LUMETRA_SERVICE_ORIGIN__";

inline constexpr std::string_view menu_home = "workspace-home";
inline constexpr std::string_view menu_business = "workspace-business";
inline constexpr std::string_view menu_tools = "workspace-tools";
inline constexpr std::string_view menu_chat = "workspace-chat";
inline constexpr std::string_view menu_governor = "workspace-governor";

// The command-line switches; each argument is compared whole and case-sensitively. Arguments that are no
// switch (not starting with "-") are ignored.
struct Switches {
    bool pair_stdin = false;
    bool verify_lumetras = false;
    bool business = false;
    bool workbench = false;
    bool version = false;  // print the product name and version, then end
    bool help = false;     // print the usage, then end
    // Started by the session bus (a click on a notification after the application was quit): a start like any
    // other, the bus then asks for what was clicked.
    bool bus_activated = false;
    // The first argument that looks like a switch and is none of ours: the usage goes to standard error and
    // nothing starts.
    std::optional<std::string> unknown;

    static Switches parse(std::span<const std::string> arguments);
};

// What `--help` prints; an unknown switch prints its own line and then this to standard error.
std::string usage();
std::string unknown_switch(std::string_view argument);
inline constexpr int usage_status = 2;

platform::WindowSpec workspace_window_spec();
platform::WindowSpec main_window_spec(std::string_view view);
platform::Menu application_menu();

inline constexpr std::string_view workspace_unavailable = "The Lumetra workspace window is unavailable.";
inline constexpr std::string_view workspace_not_connected = "Could not connect the Lumetra workspace.";
inline constexpr std::string_view workspace_not_opened = "Could not open the Lumetra workspace.";
inline constexpr std::string_view workspace_not_shown = "Could not show the Lumetra workspace.";

// What the workspace window needs from the rest of the application; lives as long as the process.
struct WorkspaceContext {
    platform::Shell& shell;
    ServiceAddress service;
    std::filesystem::path data_directory;
    Switches switches;
    // The session token held now, if any.
    std::function<std::optional<std::string>()> current_token;
    // Starts the hosted-session synchronisation in the background after an https page load.
    std::function<void()> on_https_load;
    // Runs a task on a worker thread.
    std::function<void(std::function<void()>)> spawn;
    // The Google sign-in link was followed; the navigation is refused and the browser sign-in takes over.
    std::function<void()> on_sign_in_link;
    // Saves the report at a service path ("/files/...") through the application's own report download; `told`
    // hears the sentence for the user, from any thread. Null: a hosted page's report link does nothing.
    std::function<void(const std::string& path, std::function<void(std::string sentence)> told)> save_report = nullptr;
    // Set when start-up failed after the shell ran its setup; the process then ends with status 1.
    bool failed_at_startup = false;
    // A workbench launch holds the hidden workspace window's first navigation until the local page's first load
    // is over; its session cookie is set at once. Any other navigation of the window drops the held one.
    bool holding_first_load = false;
    std::function<void()> held_navigation = nullptr;
    // A page of the service finished loading in the workspace window (main thread). Null: nothing is told.
    std::function<void(const std::string& address)> on_page_load = nullptr;
};

// Opens the local window on a view, reusing it when it exists.
Result<void> local_tools(platform::Shell& shell, std::string_view view);

// What the application menu's items do.
void handle_menu_item(WorkspaceContext& context, const std::string& id);

// Shows the workspace window on an address with the session cookie set (main thread); `done` hears the outcome
// once the load has started or failed.
void open_workspace_url(WorkspaceContext& context, std::string_view token, std::string_view address,
                        std::function<void(Result<void>)> done);

// The switches of a later launch, handed over to this running instance: "--workbench" opens the local window
// on `explore`, "--business" shows the workspace window on the local business page, anything else raises the
// workspace window as it is (main thread).
// Shows the workspace window on a page of the service (a path with its query), made again when it was closed.
void open_workspace_page(WorkspaceContext& context, std::string_view path);
void later_launch(WorkspaceContext& context, const Switches& switches);

// What the workspace window says once a report its page linked to is saved, as the local window says it.
std::string report_saved(std::string_view file_name);

// After a sign-out from the local window: the workspace window loads its service page again, now without the
// session cookie, so it shows the signed-out page at once rather than the last user's. From any thread.
void reload_signed_out(WorkspaceContext& context);

// Creates the workspace window, installs the menu and acts on the switches.
Result<void> setup(WorkspaceContext& context, const std::optional<std::string>& token);

}  // namespace lumetra::hosted
