#include "hosted/workspace.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "hosted/cookie_bridge.h"
#include "hosted/route_file.h"
#include "hosted/verification.h"
#include "net/url.h"
#include "platform/page_script.h"
#include "runtime/runtime.h"

namespace lumetra::hosted {

namespace {

constexpr std::string_view packaged_page = "index.html?view=";
// In the order they run in every page.
constexpr std::string_view page_scripts[] = {"catalogue-routing.js", "workspace-links.js", "sign-in-page.js"};

// Where the service keeps executions' reports, as the hosted Lumetras page links to them.
constexpr std::string_view reports_path = "/files/";
constexpr std::string_view notice_script = "report-notice.js";
constexpr std::string_view notice_value = "__LUMETRA_NOTICE__";

// The report path of a hosted page's link, without query or fragment; none for any other address.
std::optional<std::string> report_path(const ServiceAddress& service, const std::string& address) {
    if (!address.starts_with(service.page(reports_path))) {
        return std::nullopt;
    }
    const auto parsed = url::parse(address);
    if (!parsed || !service.allowed(address)) {
        return std::nullopt;
    }
    return parsed->pathname();
}

void show_notice(platform::Shell& shell, const ServiceAddress& service, std::string sentence) {
    runtime::run_on_main_thread(shell.main_thread(), [&shell, &service, sentence = std::move(sentence)] {
        platform::Window* workspace = shell.find(workspace_label);
        const auto text = platform::packaged_script(notice_script);
        const auto script =
            text ? platform::fill_script(*text, {{service_origin_value, service.origin()}, {notice_value, sentence}})
                 : std::nullopt;
        if (workspace != nullptr && script) {
            workspace->evaluate_isolated(*script, [](const Result<void>&) {});
        }
    });
}

// A hosted page that asks for a report never downloads it itself: the application saves it as the local window's
// "Save report PDF" does, and says where it went. True when `address` was such a request.
bool saved_report_instead(WorkspaceContext& context, const std::string& address) {
    const auto path = report_path(context.service, address);
    if (!path) {
        return false;
    }
    if (context.save_report) {
        context.save_report(*path, [&context](std::string sentence) {
            show_notice(context.shell, context.service, std::move(sentence));
        });
    }
    return true;
}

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
    hooks.title_from_page = true;
    return hooks;
}

// The page scripts learn the service origin as a JSON string literal.
std::vector<std::string> workspace_scripts(const ServiceAddress& service) {
    std::vector<std::string> scripts;
    for (std::string_view name : page_scripts) {
        const auto text = platform::packaged_script(name);
        auto script = text ? platform::fill_script(*text, {{service_origin_value, service.origin()}}) : std::nullopt;
        if (script) {
            scripts.push_back(std::move(*script));
        }
    }
    return scripts;
}

platform::PageHooks workspace_window_hooks(WorkspaceContext& context) {
    platform::Shell& shell = context.shell;
    const ServiceAddress& service = context.service;
    platform::PageHooks hooks;
    hooks.start_scripts = workspace_scripts(service);
    // Only the window's own page starts a sign-in; the same link in a frame does nothing.
    hooks.hand_over_addresses = {service.page(google_sign_in_path)};
    hooks.handed_over = [&context](const std::string&) {
        if (context.on_sign_in_link) {
            context.on_sign_in_link();
        }
    };
    hooks.allow_navigation = [&context, &shell, &service](const std::string& address) {
        if (auto view = service.workbench_link(address)) {
            shell.main_thread().post([&shell, view = *view] { (void)local_tools(shell, view); });
            return false;
        }
        if (saved_report_instead(context, address)) {
            return false;
        }
        return service.allowed(address);
    };
    hooks.new_window = [&context, &shell, &service](const std::string& address) {
        if (!service.allowed(address) || address.starts_with("about:") || saved_report_instead(context, address)) {
            return;
        }
        if (platform::Window* workspace = shell.find(workspace_label)) {
            (void)workspace->navigate(address);
        }
    };
    hooks.load_finished = [&context](const std::string& address) {
        if (!context.service.allowed(address) || address.starts_with("about:")) {
            return;
        }
        if (address.starts_with("https:") && context.on_https_load) {
            context.on_https_load();
        }
        write_route_file(context.data_directory, address, static_cast<long>(::getpid()));
        if (context.on_page_load) {
            context.on_page_load(address);
        }
        if (context.switches.verify_lumetras && address == context.service.page(lumetras_path)) {
            verify_collection(context.shell, context.service.origin(), context.data_directory, context.spawn);
        }
    };
    return hooks;
}

// Runs a navigation of the workspace window, or keeps it while its first load is held.
void navigate_or_hold(WorkspaceContext& context, std::function<void()> navigate) {
    if (context.holding_first_load) {
        context.held_navigation = std::move(navigate);
        return;
    }
    navigate();
}

// Creates the workspace window when it is missing, then loads `address` in it, signed in when a token is given:
// the load starts only once the cookie is in the store. `loading` hears whether the load could be started.
void load_workspace(
    WorkspaceContext& context, const std::optional<std::string>& token, const std::string& address,
    std::function<void(Result<void>)> loading = [](const Result<void>&) {}) {
    platform::Window* workspace = context.shell.find(workspace_label);
    if (workspace == nullptr) {
        auto created = context.shell.create_window(workspace_window_spec(), workspace_window_hooks(context));
        if (!created) {
            loading(fail(std::string(workspace_not_opened)));
            return;
        }
        workspace = *created;
    }
    auto navigate = [&context, address, loading] {
        platform::Window* window = context.shell.find(workspace_label);
        if (window == nullptr) {
            loading(fail(std::string(workspace_unavailable)));
            return;
        }
        loading(window->navigate(address) ? Result<void>() : Result<void>(fail(std::string(workspace_not_opened))));
    };
    if (!token) {
        navigate_or_hold(context, std::move(navigate));
        return;
    }
    workspace->set_cookie(
        session_cookie_for(*token, context.service.host()),
        [&context, navigate = std::move(navigate), loading = std::move(loading)](const Result<void>& set) {
            if (!set) {
                loading(fail(std::string(workspace_not_connected)));
                return;
            }
            navigate_or_hold(context, navigate);
        });
}

// Another navigation of the workspace window comes first: the held one is dropped.
void drop_held_navigation(WorkspaceContext& context) {
    context.holding_first_load = false;
    context.held_navigation = nullptr;
}

// Starts the workspace window's first page; only a session cookie that could not be set fails start-up, and a
// window closed meanwhile was the user's.
void load_first_page(WorkspaceContext& context, const std::optional<std::string>& token, const std::string& start) {
    load_workspace(context, token, start, [&context](Result<void> loading) {
        if (!loading && loading.error().text == workspace_not_connected) {
            context.failed_at_startup = true;
            std::fprintf(stderr, "%.*s\n", static_cast<int>(startup_failed.size()), startup_failed.data());
            context.shell.quit();
        }
    });
}

}  // namespace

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

void handle_menu_item(WorkspaceContext& context, const std::string& id) {
    platform::Shell& shell = context.shell;
    if (id == menu_home || id == menu_business) {
        drop_held_navigation(context);
        platform::Window* workspace = shell.find(workspace_label);
        std::string target = std::string(business_page);
        if (id == menu_home) {
            const bool guest = workspace != nullptr && context.service.is_guest_page(workspace->current_url());
            target = context.service.page(guest ? guest_path : lumetras_path);
        }
        if (workspace == nullptr) {
            // A closed workspace window comes back as setup made it, or the session could never be read again.
            load_workspace(context, context.current_token(), target);
            return;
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
                     opened.error().text.c_str());
    }
}

void open_workspace_url(WorkspaceContext& context, std::string_view token, std::string_view address,
                        std::function<void(Result<void>)> done) {
    if (context.shell.find(workspace_label) == nullptr) {
        done(fail(std::string(workspace_unavailable)));
        return;
    }
    platform::Shell& shell = context.shell;
    drop_held_navigation(context);
    // Shown only once its load has started, so the window never appears on the page it is leaving.
    load_workspace(context, std::string(token), std::string(address),
                   [&shell, done = std::move(done)](Result<void> loading) {
                       if (!loading) {
                           done(std::move(loading));
                           return;
                       }
                       // Brought to the front too: the user asked for it from the other window.
                       platform::Window* workspace = shell.find(workspace_label);
                       done(workspace != nullptr && workspace->show() && workspace->focus()
                                ? Result<void>()
                                : Result<void>(fail(std::string(workspace_not_shown))));
                   });
}

std::string report_saved(std::string_view file_name) {
    return "Saved " + std::string(file_name) + " in Downloads.";
}

void reload_signed_out(WorkspaceContext& context) {
    runtime::run_on_main_thread(context.shell.main_thread(), [&context] {
        platform::Window* workspace = context.shell.find(workspace_label);
        if (workspace == nullptr || context.holding_first_load) {
            return;
        }
        const std::string address = workspace->current_url();
        if (address.starts_with("https:") && context.service.allowed(address)) {
            (void)workspace->navigate(address);
        }
    });
}

void open_workspace_page(WorkspaceContext& context, std::string_view path) {
    drop_held_navigation(context);
    // Behind the session cookie, as every load is: just after start-up (the bus started the application for this)
    // the first page may still wait for its cookie, and this page must come after it, signed in too.
    load_workspace(context, context.current_token(), context.service.page(path),
                   [&context](const Result<void>& loading) {
                       platform::Window* workspace = context.shell.find(workspace_label);
                       if (loading && workspace != nullptr) {
                           (void)workspace->show();
                           (void)workspace->focus();
                       }
                   });
}

void later_launch(WorkspaceContext& context, const Switches& switches) {
    if (switches.workbench) {
        // A window opened anew is raised too: the launch came from the user.
        if (local_tools(context.shell, "explore")) {
            (void)context.shell.find(main_label)->focus();
        }
        return;
    }
    if (switches.business || context.shell.find(workspace_label) == nullptr) {
        handle_menu_item(context, std::string(switches.business ? menu_business : menu_home));
    }
    if (platform::Window* workspace = context.shell.find(workspace_label)) {
        (void)workspace->focus();
    }
}

Result<void> setup(WorkspaceContext& context, const std::optional<std::string>& token) {
    platform::Shell& shell = context.shell;
    if (shell.find(workspace_label) != nullptr) {
        return fail("The workspace window exists already.");
    }
    // Before the windows, so each gets the menu bar as it is made.
    if (auto menu =
            shell.set_menu(application_menu(), [&context](const std::string& id) { handle_menu_item(context, id); });
        !menu) {
        return menu;
    }
    const std::string start =
        context.switches.business ? std::string(business_page) : context.service.page(lumetras_path);
    platform::WindowSpec workspace_spec = workspace_window_spec();
    if (context.switches.workbench) {
        // The window the user sees starts alone: the hidden workspace page, and the process it needs, wait until
        // the local page's first load is over rather than share the machine with it.
        platform::PageHooks hooks = main_window_hooks(shell);
        hooks.load_ended = [&context] {
            context.holding_first_load = false;
            if (auto held = std::exchange(context.held_navigation, nullptr)) {
                held();
            }
        };
        if (auto created = shell.create_window(main_window_spec("explore"), std::move(hooks)); !created) {
            return fail(std::move(created).error());
        }
        workspace_spec.url.clear();
        context.holding_first_load = true;
    }
    if (auto created = shell.create_window(workspace_spec, workspace_window_hooks(context)); !created) {
        return fail(std::move(created).error());
    }
    load_first_page(context, token, start);
    if (context.switches.workbench) {
        return shell.find(workspace_label)->hide();
    }
    return {};
}

}  // namespace lumetra::hosted
