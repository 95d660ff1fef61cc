#include "hosted/workspace.h"

#include <cstdio>

#include "net/url.h"

namespace lumetra::hosted {

namespace {

constexpr std::string_view packaged_page = "index.html?view=";

// The local window shows the packaged interface only.
bool on_asset_origin(const platform::Shell& shell, const std::string& address) {
    const std::string origin = shell.asset_origin();
    return address.size() > origin.size() && address.compare(0, origin.size(), origin) == 0 &&
           address[origin.size()] == '/';
}

platform::PageHooks main_window_hooks(platform::Shell& shell) {
    platform::PageHooks hooks;
    hooks.allow_navigation = [&shell](const std::string& address) { return on_asset_origin(shell, address); };
    hooks.new_window = [](const std::string&) {};  // links with a new-window target open nothing
    hooks.command_bridge = true;
    return hooks;
}

platform::PageHooks workspace_window_hooks(platform::Shell& shell, const ServiceAddress& service) {
    platform::PageHooks hooks;
    hooks.allow_navigation = [&shell, service](const std::string& address) {
        if (address == service.page(google_sign_in_path)) {
            return false;  // the browser sign-in takes over from here
        }
        if (auto view = service.workbench_link(address)) {
            shell.main_thread().post([&shell, view = *view] { (void)local_tools(shell, view); });
            return false;
        }
        return service.allowed(address);
    };
    hooks.new_window = [&shell, service](const std::string& address) {
        if (!service.allowed(address) || address.starts_with("about:")) {
            return;
        }
        if (platform::Window* workspace = shell.find(workspace_label)) {
            (void)workspace->navigate(address);
        }
    };
    return hooks;
}

}  // namespace

Switches Switches::parse(std::span<const std::string> arguments) {
    Switches switches;
    for (const std::string& argument : arguments) {
        switches.pair_stdin = switches.pair_stdin || argument == "--pair-stdin";
        switches.verify_lumetras = switches.verify_lumetras || argument == "--verify-lumetras";
        switches.business = switches.business || argument == "--business";
        switches.workbench = switches.workbench || argument == "--workbench";
    }
    return switches;
}

platform::WindowSpec workspace_window_spec() {
    return {std::string(workspace_label), "Lumetra", 1260, 850, 660, 560, "about:blank"};
}

platform::WindowSpec main_window_spec(std::string_view view) {
    return {std::string(main_label),
            "Lumetra Local Tools",
            1190,
            800,
            660,
            560,
            std::string(packaged_page) + std::string(view)};
}

platform::Menu application_menu() {
    return {"Lumetra",
            {{std::string(menu_home), "Lumetras"},
             {std::string(menu_business), "Business"},
             {std::string(menu_tools), "Local Tools"},
             {std::string(menu_chat), "Crew Chat"},
             {std::string(menu_governor), "Governor"},
             {"", ""}}};
}

Result<void> local_tools(platform::Shell& shell, std::string_view view) {
    if (platform::Window* main = shell.find(main_label)) {
        if (auto navigated = main->navigate(shell.asset_url(std::string(packaged_page) + std::string(view)));
            !navigated) {
            return navigated;
        }
        if (auto shown = main->show(); !shown) {
            return shown;
        }
        return main->focus();
    }
    auto created = shell.create_window(main_window_spec(view), main_window_hooks(shell));
    if (!created) {
        return fail(std::move(created).error());
    }
    return {};
}

void handle_menu_item(platform::Shell& shell, const ServiceAddress& service, const std::string& id) {
    if (id == menu_home || id == menu_business) {
        platform::Window* workspace = shell.find(workspace_label);
        if (workspace == nullptr) {
            return;
        }
        std::string target = std::string(business_page);
        if (id == menu_home) {
            target = service.is_guest_page(workspace->current_url()) ? service.page(guest_path)
                                                                     : service.page(lumetras_path);
        }
        (void)workspace->navigate(target);
        (void)workspace->focus();
        return;
    }
    const std::string_view view = id == menu_tools      ? "explore"
                                  : id == menu_chat     ? "private-room"
                                  : id == menu_governor ? "governor"
                                                        : "";
    if (view.empty()) {
        return;
    }
    if (auto opened = local_tools(shell, view); !opened) {
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(local_tools_failed.size()), local_tools_failed.data(),
                     opened.error().c_str());
    }
}

Result<void> setup(platform::Shell& shell, const ServiceAddress& service, const std::optional<std::string>& token,
                   const Switches& switches) {
    auto workspace = shell.create_window(workspace_window_spec(), workspace_window_hooks(shell, service));
    if (!workspace) {
        return fail(std::move(workspace).error());
    }
    // FIXME: the session cookie is set here once the cookie bridge exists.
    (void)token;
    const std::string start = switches.business ? std::string(business_page) : service.page(lumetras_path);
    if (auto navigated = (*workspace)->navigate(start); !navigated) {
        return navigated;
    }
    if (auto menu = shell.set_menu(application_menu(),
                                   [&shell, service](const std::string& id) { handle_menu_item(shell, service, id); });
        !menu) {
        return menu;
    }
    if (switches.workbench) {
        if (auto hidden = (*workspace)->hide(); !hidden) {
            return hidden;
        }
        return local_tools(shell, "explore");
    }
    return {};
}

}  // namespace lumetra::hosted
