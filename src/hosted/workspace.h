#pragma once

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

inline constexpr std::string_view menu_home = "workspace-home";
inline constexpr std::string_view menu_business = "workspace-business";
inline constexpr std::string_view menu_tools = "workspace-tools";
inline constexpr std::string_view menu_chat = "workspace-chat";
inline constexpr std::string_view menu_governor = "workspace-governor";

// The command-line switches; each argument is compared whole and case-sensitively, others are ignored.
struct Switches {
    bool pair_stdin = false;
    bool verify_lumetras = false;
    bool business = false;
    bool workbench = false;

    static Switches parse(std::span<const std::string> arguments);
};

platform::WindowSpec workspace_window_spec();
platform::WindowSpec main_window_spec(std::string_view view);
platform::Menu application_menu();

// Opens the local window on a view, reusing it when it exists.
Result<void> local_tools(platform::Shell& shell, std::string_view view);

// What the application menu's items do.
void handle_menu_item(platform::Shell& shell, const ServiceAddress& service, const std::string& id);

// Creates the workspace window, installs the menu and acts on the switches.
Result<void> setup(platform::Shell& shell, const ServiceAddress& service, const std::optional<std::string>& token,
                   const Switches& switches);

}  // namespace lumetra::hosted
