/*
 * Starts the development service as a child process, or joins one already running, and drives it
 * over HTTPS. The constructor settles origin_ and client_, which the later calls share: control()
 * sends one request and returns its JSON reply, and the methods for faults, gates, events,
 * sessions, the request log and streams build on it. The wait methods report a count not reached
 * as a failed test assertion, while a failed control call throws. broker() gives a test a Broker
 * aimed at the same origin.
 */
#include "support/devservice.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/spawn.h"

extern char** environ;

namespace lumetra::test {

namespace fs = std::filesystem;

// Adds the development CA to the client's authorities, so that the service's certificate can be
// verified. The control client and the client inside each broker both take their options from
// here.
net::ClientOptions dev_client_options() {
    net::ClientOptions options;
    options.extra_ca_file = std::string(LUMETRA_DEV_CERTS) + "/ca.pem";
    return options;
}

// The first call constructs the service and later ones return the same object, so its state
// carries over between tests of one process. It is destroyed at normal process exit.
DevService& DevService::shared() {
    static DevService service;
    return service;
}

DevService::DevService() {
    // The end-to-end tier runs one service on the application's own origin for every test.
    if (const char* running = std::getenv("LUMETRA_DEVSERVICE_ORIGIN")) {
        // This path returns before anything is spawned, so pid_ is never assigned here and the
        // destructor has no child of its own to end.
        origin_ = running;
        auto client = net::HttpClient::create(dev_client_options());
        if (!client) {
            throw std::runtime_error(client.error().text);
        }
        client_ = std::move(*client);
        return;
    }
    // The process id in the name keeps test programs that run side by side from reading each
    // other's port file.
    const fs::path dir = fs::temp_directory_path() / ("lumetra-devservice-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path port_file = dir / "port";
    // A file left by an earlier process with the same id would otherwise be read below as the new
    // service's port.
    fs::remove(port_file);
    const std::string certs = LUMETRA_DEV_CERTS;
    std::vector<std::string> argv_text = {"python3",     LUMETRA_DEVSERVICE,    "--cert", certs + "/server.pem",
                                          "--key",       certs + "/server.key", "--port", "0",
                                          "--port-file", port_file.string()};
    std::vector<char*> argv = c_strings(argv_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; the child's stderr stays that of the test, so its error
    // output remains visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("could not start the development service");
    }
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string port;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        // Extraction fails while the file is missing or still empty, and the loop then tries again
        // after 20 ms until the deadline.
        if (in >> port) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port.empty()) {
        throw std::runtime_error("the development service did not start");
    }
    origin_ = "https://localhost:" + port;
    auto client = net::HttpClient::create(dev_client_options());
    if (!client) {
        throw std::runtime_error(client.error().text);
    }
    client_ = std::move(*client);
}

DevService::~DevService() {
    // waitpid follows the signal so that the child is reaped; it blocks until the service has
    // really ended.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Sends one request and returns only once the reply is over, which is why the handlers may capture
// locals by reference. Anything but a complete reply with status 200 throws; a 200 whose body is
// not JSON gives a default Json value.
Json DevService::control(std::string_view method, std::string_view path, std::string_view body) {
    net::Request request;
    request.method = std::string(method);
    request.url = origin_ + std::string(path);
    request.body = std::string(body);
    if (!body.empty()) {
        request.header("Content-Type", "application/json");
    }
    std::string text;
    std::uint16_t status = 0;
    net::Handlers handlers;
    handlers.on_head = [&](const net::ReplyHead& head) {
        status = head.status;
        return net::Flow::proceed;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        text.append(chunk);
        return net::Flow::proceed;
    };
    if (client_->send(request, handlers) != net::Outcome::complete || status != 200) {
        throw std::runtime_error("development service control call failed: " + std::string(path));
    }
    return parse_json(text).value_or(Json());
}

void DevService::reset() {
    control("POST", "/__dev/reset", "{}");
}
Json DevService::requests() {
    return control("GET", "/__dev/requests", "");
}
void DevService::clear_requests() {
    control("DELETE", "/__dev/requests", "");
}
void DevService::fault(const Json& spec) {
    control("POST", "/__dev/faults", to_text(spec));
}
int DevService::events(const Json& spec) {
    return control("POST", "/__dev/events", to_text(spec)).value("delivered", 0);
}
// Lets go of replies held under this name, as set up by a fault whose "holdHead" names the same
// gate.
void DevService::open_gate(std::string_view name) {
    control("POST", "/__dev/gates/" + std::string(name), "{}");
}
void DevService::sessions(const Json& spec) {
    control("PUT", "/__dev/session", to_text(spec));
}
void DevService::put_data(std::string_view name, std::string_view body) {
    control("PUT", "/__dev/data/" + std::string(name), body);
}

::testing::AssertionResult DevService::wait_for_requests(std::string_view path, int count) {
    // The waiting is left to the service through count and timeout, so one call is enough. More
    // requests than asked for also pass.
    const Json log = control(
        "GET", "/__dev/requests?path=" + std::string(path) + "&count=" + std::to_string(count) + "&timeout=10", "");
    const auto seen = log.is_array() ? static_cast<int>(log.size()) : 0;
    if (seen >= count) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "waited 10 s for " << count << " request(s) for " << path << ", saw "
                                         << seen;
}

::testing::AssertionResult DevService::wait_for_streams(std::string_view path, int count, std::uint64_t mark) {
    // Only streams opened after the mark count, so take stream_mark() before the action that opens
    // them; otherwise a stream from an earlier step could satisfy the wait.
    const Json open = control("GET",
                              "/__dev/streams?path=" + std::string(path) + "&count=" + std::to_string(count) +
                                  "&after=" + std::to_string(mark) + "&timeout=10",
                              "");
    const int seen = open.value("open", 0);
    if (seen >= count) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "waited 10 s for " << count << " stream(s) of " << path
                                         << " opened after mark " << mark << ", saw " << seen;
}

::testing::AssertionResult DevService::wait_for_streams_closed(std::string_view path, std::uint64_t mark) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int open = 0;
    for (;;) {
        open = control("GET", "/__dev/streams?path=" + std::string(path) + "&after=" + std::to_string(mark), "")
                   .value("open", 0);
        // Zero also holds when no stream was opened after the mark, so wait for the opening first
        // where that matters.
        if (open == 0) {
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "waited 10 s for the streams of " << path << " opened after mark "
                                                 << mark << " to close; " << open << " still open";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::uint64_t DevService::stream_mark() {
    // The typed zero makes value() return a 64-bit number, since the result takes the type of the
    // default.
    return control("GET", "/__dev/streams/mark", "").value("mark", std::uint64_t{0});
}

std::size_t DevService::count_requests(std::string_view prefix) {
    std::size_t count = 0;
    for (const Json& entry : requests()) {
        // Matches by prefix: "/native/api/" also counts "/native/api/business-reference". An entry
        // without a path reads as empty and counts only for an empty prefix.
        count += entry.value("path", "").starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// Each broker owns a new client, apart from the one used for control calls, and the caller owns
// the broker.
std::unique_ptr<Broker> DevService::broker(std::optional<std::string> token) {
    auto client = net::HttpClient::create(dev_client_options());
    if (!client) {
        throw std::runtime_error(client.error().text);
    }
    return std::make_unique<Broker>(std::move(*client), std::move(token), ServiceSettings{origin_, "app.lumetra.test"});
}

}  // namespace lumetra::test
