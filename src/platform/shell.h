#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime/runtime.h"

// The desktop shell: windows holding one web view each, the packaged-asset scheme, the command bridge, the
// application menu and the event loop. Public headers name no toolkit type; each platform implements them
// in its own folder (linux/ now).
namespace lumetra::platform {

struct WindowSpec {
    std::string label;
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // First address; a relative one is resolved against the packaged-asset origin. Empty: the window loads
    // nothing, and starts no page process, until it is navigated.
    std::string url;
};

// What a window's web view asks its owner; every hook runs on the main thread.
struct PageHooks {
    // May this address load (main frame and subframes)?
    std::function<bool(const std::string& url)> allow_navigation;
    // A page asked for a new window; no window is ever opened by the shell itself.
    std::function<void(const std::string& url)> new_window;
    // Exact addresses a page may ask for that never load: the main frame's navigation to one is handed to
    // `handed_over` instead, and a subframe's is dropped (a framed page cannot act for the user).
    std::vector<std::string> hand_over_addresses;
    std::function<void(const std::string& url)> handed_over;
    // A main-frame load finished and succeeded.
    std::function<void(const std::string& url)> load_finished;
    // A main-frame load is over, whether it succeeded or not.
    std::function<void()> load_ended;
    // Injected in this order at document start, top frame only.
    std::vector<std::string> start_scripts;
    // Only the packaged pages of a window created with the bridge can reach commands.
    bool command_bridge = false;
    // The window's title follows its page's, where the page names one (the packaged interface names its view).
    bool title_from_page = false;
};

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool secure = false;
    bool http_only = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> focus() = 0;
    virtual bool visible() const = 0;
    virtual std::string current_url() const = 0;
    virtual std::string title() const = 0;
    // Inner size of the web view as allocated, logical pixels.
    virtual std::pair<int, int> inner_size() const = 0;
    // Runs `body` as the body of an async function in the top frame; `done` receives the awaited return value
    // as JSON text (null when undefined), or why not.
    virtual void evaluate(const std::string& script, std::function<void(Result<std::string>)> done) = 0;
    // Runs `script` in the top frame in a script world of the application's own: it shares the page's
    // document but none of the page's scripts, so nothing the page defined or replaced (fetch, JSON, DOM
    // methods) is reached from it, and nothing it holds reaches the page. Its completion value is not read.
    virtual void evaluate_isolated(const std::string& script, std::function<void(Result<void>)> done) = 0;
    // Writes a PNG of the visible page.
    virtual void snapshot(const std::filesystem::path& png, std::function<void(Result<void>)> done) = 0;
    virtual void close() = 0;

    // Diagnostics the end-to-end driver reads: navigations and new windows refused so far, and the commands
    // of bridge calls not answered yet.
    virtual std::size_t refused_navigations() const = 0;
    virtual std::vector<std::string> pending_calls() const = 0;
    // Ends the process that runs the page, as a crash would; the window stays and can load again.
    virtual void end_page_process() = 0;

    // The web view's cookie store (main thread; each answer arrives on the main thread).
    virtual void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
    // A cookie without an expiry lasts for the browsing session.
    virtual void set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) = 0;
    virtual void delete_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) = 0;
};

// One call from a packaged page. `respond` answers it exactly once, from any thread.
struct BridgeCall {
    std::string command;
    std::string arguments_json;
    // JSON text of the result, or the one message the page receives.
    std::function<void(Result<std::string>)> respond;
    // A per-call channel to the calling page: notify() is false once that page has navigated, reloaded or
    // closed, and alive() tells the same without notifying. Callable from any thread; notifications reach the
    // page in order.
    struct ChannelEnds {
        std::function<bool()> notify;
        std::function<bool()> alive;
    };
    std::function<ChannelEnds(std::uint64_t channel_id)> open_channel;
};

// False when the command is not known; the shell then answers the page with its own error.
using CommandHandler = std::function<bool(BridgeCall call)>;

struct MenuItem {
    std::string id;  // empty for a separator
    std::string text;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;  // the standard Quit item follows them
};

// The application's one instance in the user's session, registered on the session bus under the application
// identifier. Claimed first thing at start-up; the shell of the first instance then serves later launches.
class Instance {
public:
    // Also names the application for the desktop (name, window class) and sets the process-wide toolkit
    // settings, so it comes before any thread starts. Never fails: without a display or a session bus the process
    // runs as a lone first instance and the shell reports the missing display.
    static std::unique_ptr<Instance> claim(const std::string& application_id, const std::string& application_name);
    virtual ~Instance() = default;
    // False in a later launch while another instance runs.
    virtual bool primary() const = 0;
    // False when the name could not be registered (no usable session bus, with a display): later launches then
    // cannot find this instance.
    virtual bool registered() const = 0;
    // A later launch: hands the arguments to the running instance and returns its exit status for them.
    virtual int hand_over(std::span<const std::string> arguments) = 0;
};

struct ShellOptions {
    std::string application_id;
    // The first instance's claim (may be null: no single instance), and what to do with the arguments a later
    // launch hands over (main thread).
    Instance* instance = nullptr;
    std::function<void(std::vector<std::string> arguments)> later_launch;
    // Where the web views keep their own storage (local storage, cookies, caches).
    std::filesystem::path data_directory;
    // Extra trust anchor for development builds; empty for platform trust only.
    std::string extra_ca_file;
    CommandHandler commands;
    // Answer for a name the handler does not know.
    std::function<std::string(std::string_view command)> unknown_command;
    // Answer for a call whose answer was lost.
    std::string unanswered_call;
    // Sent with every packaged file.
    std::string content_security_policy;
    // Web processes run confined (no home folder, no session bus beyond what WebKit proxies).
    bool web_sandbox = false;
};

// Why the shell could not start: the toolkit opened no display, web processes cannot start in this session
// (checked before the web context exists, where the web engine would otherwise abort later), or the data folder
// cannot be made private. `cause` is one line.
struct ShellFailure {
    enum class Fault { no_display, web_processes, data_folder };
    Fault fault = Fault::no_display;
    std::string cause;
};

class Shell {
public:
    static Result<std::unique_ptr<Shell>, ShellFailure> create(ShellOptions options);
    virtual ~Shell() = default;

    virtual Result<Window*> create_window(const WindowSpec& spec, PageHooks hooks) = 0;
    // Null when no window has that label (never created, or closed).
    virtual Window* find(std::string_view label) = 0;
    virtual std::vector<Window*> windows() = 0;
    virtual Result<void> set_menu(const Menu& menu, std::function<void(const std::string& id)> on_item) = 0;
    // Acts as if the user chose the item.
    virtual void activate_menu_item(const std::string& id) = 0;
    // Runs `setup` once the shell is ready, then the event loop until the application ends.
    virtual Result<void> run(std::function<Result<void>()> setup) = 0;
    virtual void quit() = 0;
    virtual runtime::MainThread& main_thread() = 0;

    // The origin the packaged pages are served from, and an absolute address on it.
    virtual std::string asset_origin() const = 0;
    std::string asset_url(std::string_view relative) const { return asset_origin() + "/" + std::string(relative); }
};

// The per-user application data folder for this bundle identifier (not created here).
std::optional<std::filesystem::path> application_data_directory(std::string_view bundle_id);
// The user's Downloads folder, when the user has one.
std::optional<std::filesystem::path> downloads_directory();

// A lock on a file in the data folder, held until the process ends, so that two processes never share one data
// folder, whether or not a session bus tells them apart.
class DataFolderLock {
public:
    virtual ~DataFolderLock() = default;
};
// Creates the folder when it is missing. Fails only when another process holds the lock; a folder where no lock
// file can be made is not guarded.
Result<std::unique_ptr<DataFolderLock>> lock_data_directory(const std::filesystem::path& folder);

// Whether a Secret Service runs on the session bus, or the bus can start one. Blocks for at most a bus round trip.
bool secret_service_present();

}  // namespace lumetra::platform
