/*
 * Starts the application's test build in a home folder of its own and drives it over a Unix
 * socket, one line of JSON for each request and reply. One constructor lays out the home, spawns
 * the process and connects. For a start by the session bus, bus_entry prepares the home and the
 * service entry first, and the StartedByBus constructor then only connects. Page turns helper
 * calls into scripts that DesktopApp::run sends through request, and the waits repeat such
 * requests until a deadline. The destructor quits the application and waits for its bus name to
 * come free before it deletes the home.
 */
#include "e2e/desktop_app.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

#include "common/build_settings.h"
#include "support/page_helpers.h"
#include "support/spawn.h"

extern char** environ;

namespace lumetra::test {

namespace fs = std::filesystem;

// How often a wait looks again at what it waits for.
constexpr auto poll_interval = std::chrono::milliseconds(50);

namespace {

// Runs one command through the shell, each word between single quotes so that a word with a space,
// such as the label save_session passes, stays one argument. Returns what std::system gives, a
// wait status and not a plain exit code.
int run_tool(const std::vector<std::string>& argv_text, const std::string& input = {}) {
    std::string command;
    for (const auto& arg : argv_text) {
        command += "'" + arg + "' ";
    }
    if (!input.empty()) {
        // The input goes in by a pipe and not as an argument of the tool. printf '%s' adds no
        // newline, so the stored token is exactly the text given.
        command = "printf '%s' '" + input + "' | " + command;
    }
    return std::system(command.c_str());
}

// Polls the session bus until no process owns the application's name.
::testing::AssertionResult wait_for_bus_name_released(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return ::testing::AssertionSuccess();  // no session bus, so no name either
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool owned = true;
    while (std::chrono::steady_clock::now() < deadline) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", build::bundle_id), G_VARIANT_TYPE("(b)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // A query without a reply counts as owned, so a bus error leads to another look and in the
        // end to a failure, never to a false "released".
        owned = true;
        if (reply != nullptr) {
            gboolean has_owner = TRUE;
            g_variant_get(reply, "(b)", &has_owner);
            g_variant_unref(reply);
            owned = has_owner != FALSE;
        }
        if (!owned) {
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    g_object_unref(bus);
    if (owned) {
        return ::testing::AssertionFailure()
               << "waited " << limit.count() << " ms for the bus name " << build::bundle_id << " to be released";
    }
    return ::testing::AssertionSuccess();
}

// The service name under which the session is stored. save_session, forget_session and
// saved_session have to use the same service and account pair, or one would not find what another
// stored.
std::string session_service() {
    return std::string(build::bundle_id) + ".session";
}

}  // namespace

void DesktopApp::save_session(std::string_view token) {
    run_tool({"secret-tool", "store", "--label=Lumetra session", "service", session_service(), "account",
              build::service_origin},
             std::string(token));
}

void DesktopApp::forget_session() {
    run_tool({"secret-tool", "clear", "service", session_service(), "account", build::service_origin});
}

// Collects the command's standard output. A pipe that can't be opened gives an empty string, the
// same as a command that prints nothing, and the exit status is not passed on.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    return out;
}

std::string DesktopApp::saved_session() {
    return output_of("secret-tool lookup service '" + session_service() + "' account '" +
                     std::string(build::service_origin) + "' 2>/dev/null");
}

// Picks a folder name from the process id and a counter, for example lumetra-e2e-4242-1 and then
// lumetra-e2e-4242-2, so test processes running side by side don't share a home. The folder is
// only cleared of what an earlier process with the same id left; the constructor or bus_entry
// creates it.
fs::path DesktopApp::new_home() {
    static int count = 0;
    fs::path home =
        fs::temp_directory_path() / ("lumetra-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::remove_all(home);
    return home;
}

namespace {

// A call of one page helper, as the readable text a failure shows.
std::string describe(std::string_view helper, const Json& arguments) {
    std::string text = std::string(helper) + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        text += (i == 0 ? "" : ", ") + to_text(arguments[i]);
    }
    return text + ")";
}

// Every script carries the helpers with it, so a call also works on a page that was loaded or
// replaced a moment ago, with no setup step.
std::string with_helpers(std::string_view body) {
    return std::string(page_helpers) + "\n" + std::string(body);
}

// Helper name and arguments go in as JSON text, which JavaScript reads as literals, so quotes and
// line breaks in them need no further escaping. The helper "text" with "#status" becomes: return
// await lumetraTest.call("text", ["#status"]);
std::string helper_script(std::string_view helper, const Json& arguments) {
    return with_helpers("return await lumetraTest.call(" + to_text(Json(helper)) + ", " + to_text(arguments) + ");");
}

}  // namespace

Page DesktopApp::page(std::string_view label) {
    return {*this, label};
}

Result<Json> Page::run(std::string_view body) {
    return app_.run(label_, with_helpers(body));
}

// A call that fails is recorded as a non-fatal test failure and answers null, so the test goes on
// and its next check sees null.
Json Page::call_with(std::string_view helper, const Json& arguments) {
    auto value = app_.run(label_, helper_script(helper, arguments));
    if (!value) {
        ADD_FAILURE() << describe(helper, arguments) << " in window " << label_ << ": " << value.error();
        return nullptr;
    }
    return *value;
}

// Waits for the reply like any other request but drops it, so an error or a missing answer doesn't
// fail the test. The caller has to check the effect by other means.
void Page::start_with(std::string_view helper, const Json& arguments) {
    (void)app_.run(label_, helper_script(helper, arguments));
}

::testing::AssertionResult Page::check_with(std::string_view helper, const Json& arguments) {
    auto value = app_.run(label_, helper_script(helper, arguments));
    // Only the JSON boolean true passes. A helper that answers 1 or "true" fails here, and the
    // message shows what it did answer.
    if (value && *value == true) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << describe(helper, arguments) << " in window " << label_ << " answered "
                                         << (value ? to_text(*value) : value.error().text);
}

::testing::AssertionResult Page::wait_with(const Json& expected, std::string_view helper, const Json& arguments) {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    const std::string script = helper_script(helper, arguments);
    std::string last = "nothing";
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = app_.run(label_, script);
        if (value && *value == expected) {
            return ::testing::AssertionSuccess();
        }
        last = value ? to_text(*value) : value.error().text;
        std::this_thread::sleep_for(poll_interval);
    }
    return ::testing::AssertionFailure() << "waited " << limit_.count() << " ms for " << describe(helper, arguments)
                                         << " to be " << to_text(expected) << " in window " << label_
                                         << "; last answer " << last;
}

// Anything but a string becomes an empty string. A comparison with "" therefore also holds when
// the helper answered null, although a failed call has then already been recorded by call_with.
std::string Page::text(std::string_view selector) {
    const Json value = call("text", selector);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string DesktopApp::output() const {
    std::ifstream in(home_ / "output.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

DesktopApp::DesktopApp(const std::vector<std::string>& arguments, const std::string& input, fs::path home) {
    home_ = home.empty() ? new_home() : std::move(home);
    for (auto sub : {"data", "config", "cache", "run", "Downloads"}) {
        fs::create_directories(home_ / sub);
    }
    // A runtime folder has to belong to its user alone (mode 0700), as the XDG base directory
    // rules ask.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    // No user-dirs.dirs, as where xdg-user-dirs is missing: saves go to ~/Downloads. A test may write one first.
    const fs::path socket_path = home_ / "driver.sock";
    // A home can be used for a second start. The old socket file has to go before the spawn, so
    // that connect_driver only meets the one the new process makes.
    fs::remove(socket_path);
    // The text becomes the application's standard input. With no input the file is empty and the
    // application reads end of file at once.
    std::ofstream(home_ / "input", std::ios::binary | std::ios::trunc) << input;

    pid_ = spawn(arguments, home_ / "input", home_ / "output.log");
    connect_driver();
}

// The home must be the one given to bus_entry, because the socket path is derived from it. The
// process is the bus's child and not this one's, so there is nothing to spawn and no exit status
// to collect here.
DesktopApp::DesktopApp(StartedByBus, fs::path home) : home_(std::move(home)) {
    connect_driver();
}

// Tries for up to 30 seconds, since the application makes its socket some time after it starts.
// Each try takes a new socket and closes it on failure. If none connects, socket_ is left at -1
// and the exception leaves the constructor, so the destructor does not run.
void DesktopApp::connect_driver() {
    const fs::path socket_path = home_ / "driver.sock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            timeval limit{15, 0};
            ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            return;
        }
        ::close(socket_);
        socket_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the application's test driver did not answer");
}

// Builds the environment for a start in the given home: this process's own, with HOME and the XDG
// folders replaced. Other variables pass through, including DBUS_SESSION_BUS_ADDRESS when set, so
// application and test talk to the same session bus. The run folder must exist before the call, as
// the Wayland link is made in it.
std::vector<std::string> DesktopApp::environment(const fs::path& home) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("WAYLAND_DISPLAY=")) {
            env_text.push_back(entry);
        }
    }
    // The compositor's socket is reached from the application's own runtime folder, under a relative name, as
    // the web sandbox needs it.
    if (const char* display = std::getenv("WAYLAND_DISPLAY"); display != nullptr && *display != '\0') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // With WAYLAND_DISPLAY=wayland-0 and XDG_RUNTIME_DIR=/run/user/1000 the link run/wayland-0
        // points to /run/user/1000/wayland-0 and the application is given just wayland-0. An
        // absolute display path is linked as it stands, under its last part.
        const fs::path socket =
            fs::path(display).is_absolute() || runtime == nullptr ? fs::path(display) : fs::path(runtime) / display;
        const fs::path name = socket.filename();
        std::error_code ignored;
        // A reused home still has the link of its last start, and create_symlink fails on a name
        // that exists.
        fs::remove(home / "run" / name, ignored);
        fs::create_symlink(socket, home / "run" / name, ignored);
        env_text.push_back("WAYLAND_DISPLAY=" + name.string());
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env_text.push_back("LUMETRA_TEST_DRIVER=" + (home / "driver.sock").string());
    return env_text;
}

namespace {

// A word for a POSIX shell, quoted.
std::string shell_word(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

// Prepares a home and a service entry so that the bus can start the application, without starting
// it. Returns the entry's path, which the caller deletes after the test, or an empty path when
// LUMETRA_SESSION_SERVICES names no folder.
fs::path DesktopApp::bus_entry(const fs::path& home) {
    const char* folder = std::getenv("LUMETRA_SESSION_SERVICES");
    if (folder == nullptr || *folder == '\0') {
        return {};
    }
    // As the constructor lays the home out; a driver socket left by an earlier run would answer nothing.
    for (auto sub : {"data", "config", "cache", "run", "Downloads"}) {
        fs::create_directories(home / sub);
    }
    fs::permissions(home / "run", fs::perms::owner_all);
    std::error_code ignored;
    fs::remove(home / "driver.sock", ignored);

    // The bus starts its services with an environment of its own: the script gives the application this test's.
    std::string script = "#!/bin/sh\nexec env -i";
    for (const std::string& entry : environment(home)) {
        script += " " + shell_word(entry);
    }
    script += " " + shell_word(LUMETRA_E2E_APP) + " --gapplication-service </dev/null >>" +
              shell_word((home / "output.log").string()) + " 2>&1\n";
    const fs::path starter = home / "bus-start";
    std::ofstream(starter, std::ios::binary | std::ios::trunc) << script;
    fs::permissions(starter, fs::perms::owner_all);

    fs::path entry = fs::path(folder) / (std::string(build::bundle_id) + ".service");
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        << "[D-BUS Service]\nName=" << build::bundle_id << "\nExec=" << starter.string() << "\n";
    // Asks the bus to read its service folders again, so that the new entry is known before a test
    // calls the name. The answer isn't checked; a bus that did not take the entry shows in the
    // activation call that follows.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    return entry;
}

// Starts the application in home_ and returns its process id without waiting for it. The caller
// has to collect the process with waitpid.
int DesktopApp::spawn(const std::vector<std::string>& arguments, const fs::path& input_file,
                      const fs::path& output_file) {
    std::vector<std::string> env_text = environment(home_);
    std::vector<char*> env = c_strings(env_text);

    std::vector<std::string> argv_text = {LUMETRA_E2E_APP};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = c_strings(argv_text);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input_file.c_str(), O_RDONLY, 0);
    // Appends, so a second start in the same home keeps the first one's output in the log. The
    // actions run in the order they are added: standard error is made a copy of descriptor 1 only
    // after that one points to the log.
    posix_spawn_file_actions_addopen(&files, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, LUMETRA_E2E_APP, &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        throw std::runtime_error("could not start the application");
    }
    return pid;
}

// Starts one more process in the home of the running application and waits for it to end, with
// input and log files of its own, again-1.input and again-1.log the first time. pid_ and the
// driver connection stay with the first process. Past the limit the new process is killed and the
// status keeps its initial value, but its output is still returned.
DesktopApp::Exit DesktopApp::launch_again(const std::vector<std::string>& arguments, const std::string& input,
                                          std::chrono::milliseconds limit) {
    static int count = 0;
    const std::string name = "again-" + std::to_string(++count);
    std::ofstream(home_ / (name + ".input"), std::ios::binary | std::ios::trunc) << input;
    const int pid = spawn(arguments, home_ / (name + ".input"), home_ / (name + ".log"));
    Exit exit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A process ended by a signal gets 128 plus the signal number, as in a shell: SIGTERM
            // (15) gives 143.
            exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    std::ifstream in(home_ / (name + ".log"), std::ios::binary);
    exit.output.assign(std::istreambuf_iterator<char>(in), {});
    return exit;
}

// Counts processes by the file they run and not by name, comparing each /proc entry's exe link
// with the resolved path of the test build. Entries that are no process, or whose link can't be
// read, give an empty path and don't match. Processes other tests started from the same build
// count too.
int DesktopApp::running_processes() {
    std::error_code error;
    const fs::path executable = fs::weakly_canonical(LUMETRA_E2E_APP, error);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) == executable) {
            ++count;
        }
    }
    return count;
}

// The reply is dropped, as in choose_menu_item, end_page_process, close_window and resize, so an
// error such as a refused request goes unnoticed. Tests check the effect with one of the waits.
void DesktopApp::press_key(std::string_view label, std::string_view accelerator) {
    request({{"op", "key"}, {"window", label}, {"accelerator", accelerator}});
}

// An error reply gives an empty array too, so it looks the same as no menus.
Json DesktopApp::popup_menus(bool close) {
    return request({{"op", "popup-menus"}, {"close", close}}).value("ok", Json::array());
}

DesktopApp::~DesktopApp() {
    // After wait_for_exit has seen the process end, socket_ and pid_ are both -1 and neither the
    // quit request nor the wait is made again.
    if (socket_ >= 0) {
        // The connection may break before the quit is answered, and request then throws. An
        // exception must not leave a destructor, or the whole test program would end.
        try {
            request({{"op", "quit"}});
        } catch (...) {
        }
        ::close(socket_);
    }
    if (pid_ > 0) {
        // Gives the application 50 looks 100 ms apart, about 5 seconds, to end by itself before it
        // is killed. Once waitpid has collected it, pid_ is set to -1 so that the kill below can't
        // hit another process that was given the same id.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The next application started must find the name free, or it would hand its switches to this one.
    if (auto released = wait_for_bus_name_released(); !released) {
        ADD_FAILURE() << released.message();
    }
    // A kept home lets a later DesktopApp start on the same data, as the bus activation test does
    // with its first run. Otherwise it is deleted only now, after the waits above, so the
    // application is not still using it in the normal case.
    if (!keep_home_) {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
}

// Sends one message and blocks until the reply with the same id arrives, so requests go one at a
// time. Throws when the connection is gone, but returns an error object when the answer only takes
// too long.
Json DesktopApp::request(Json message) {
    const int id = next_id_++;
    message["id"] = id;
    const std::string line = to_text(message) + "\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program.
    if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("the application is gone");
    }
    for (;;) {
        // One recv may bring half a line or several lines. Complete lines are taken from pending_
        // first, and a partial one stays there, across calls too, until its rest arrives.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            auto reply = parse_json(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
            // A reply with another id answers a request that was given up earlier and is dropped.
            // If request 7 timed out and its answer comes while 8 is waiting, the loop skips it
            // and reads on for 8.
            if (reply && reply->value("id", -1) == id) {
                return *reply;
            }
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        // The 15 second receive limit set in connect_driver ends recv with EAGAIN. It applies to
        // each recv and not to the whole request, so other traffic starts it anew.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A script whose page was replaced while it ran may never answer; the caller may poll again.
            return {{"error", "no answer"}};
        }
        if (got <= 0) {
            throw std::runtime_error("the application is gone");
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

Json DesktopApp::windows() {
    return request({{"op", "windows"}}).value("ok", Json::array());
}

// Answers null when no window has the label, and also when the list could not be read, since
// windows() then gives an empty array.
Json DesktopApp::window(std::string_view label) {
    for (const Json& w : windows()) {
        if (w.value("label", "") == label) {
            return w;
        }
    }
    return nullptr;
}

// Runs the script as given, without the page helpers, which Page adds itself. A reply without an
// "ok" value counts as success with null.
Result<Json> DesktopApp::run(std::string_view label, std::string_view body) {
    const Json reply = request({{"op", "eval"}, {"window", label}, {"script", body}});
    if (reply.contains("error")) {
        return fail(reply["error"].get<std::string>());
    }
    return reply.value("ok", Json());
}

::testing::AssertionResult DesktopApp::wait_until(std::string_view label, std::string_view condition,
                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition has to be a single JavaScript expression. Boolean() makes any truthy value
    // count, so an element found by querySelector is enough.
    const std::string body = "return Boolean(" + std::string(condition) + ");";
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = run(label, body);
        if (value && *value == true) {
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for `" << condition << "` in window "
                                         << label;
}

::testing::AssertionResult DesktopApp::wait_for_url(std::string_view label,
                                                    const std::function<bool(const std::string&)>& accept,
                                                    std::chrono::milliseconds limit) {
    return wait_for_window(
        label, "its address to be the expected one",
        [&](const Json& w) { return !w.is_null() && accept(w.value("url", "")); }, limit);
}

::testing::AssertionResult DesktopApp::wait_for_window(std::string_view label, std::string_view what,
                                                       const std::function<bool(const Json&)>& accept,
                                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = window(label);
        // The accept function is also called with null while the window doesn't exist, so it has
        // to allow for that before it reads a field. wait_for_url does this check for its callers.
        if (accept(last)) {
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for window " << label << ": " << what
                                         << "; last state " << to_text(last);
}

::testing::AssertionResult DesktopApp::wait_for_calls_settled(std::string_view label,
                                                              const std::vector<std::string>& streams) {
    return wait_for_window(label, "no bridge call in flight but its streams", [&](const Json& w) {
        if (w.is_null()) {
            return false;
        }
        for (const Json& call : w.value("pendingCalls", Json::array())) {
            // The named streams may be open but need not be. With streams {"updates"}, pending
            // calls ["updates"] or none at all are settled, while ["updates", "crew_events"] is
            // not.
            if (std::find(streams.begin(), streams.end(), call.get<std::string>()) == streams.end()) {
                return false;
            }
        }
        return true;
    });
}

::testing::AssertionResult DesktopApp::wait_for(std::string_view what, const std::function<bool()>& done,
                                                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Looks before it checks the time, so a condition that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopApp::wait_for_file(const std::filesystem::path& path,
                                                     std::chrono::milliseconds limit) {
    return wait_for(
        "the file " + path.string(), [&] { return fs::exists(path); }, limit);
}

// Quits by the menu item, the way a user does, and returns the exit status, or -1 if the
// application still runs at the limit.
int DesktopApp::quit_and_wait(std::chrono::milliseconds limit) {
    request({{"op", "menu"}, {"item", "quit"}});
    return wait_for_exit(limit);
}

int DesktopApp::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is collected and its id may be reused, so pid_ and the socket are both
            // given up here.
            pid_ = -1;
            ::close(socket_);
            socket_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(poll_interval);
    }
    // The process is left running with its connection open, and the destructor ends it later.
    return -1;
}

void DesktopApp::choose_menu_item(std::string_view id) {
    request({{"op", "menu"}, {"item", id}});
}

void DesktopApp::end_page_process(std::string_view label) {
    request({{"op", "end-page-process"}, {"window", label}});
}

void DesktopApp::close_window(std::string_view label) {
    request({{"op", "close"}, {"window", label}});
}

void DesktopApp::resize(std::string_view label, int width, int height) {
    request({{"op", "resize"}, {"window", label}, {"width", width}, {"height", height}});
}

// True means that the application reported no error; the file itself isn't looked at.
bool DesktopApp::snapshot(std::string_view label, const fs::path& png) {
    return !request({{"op", "snapshot"}, {"window", label}, {"path", png.string()}}).contains("error");
}

}  // namespace lumetra::test
