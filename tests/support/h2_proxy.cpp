/*
 * Runs a private nginx that accepts HTTP/2 over TLS on a loopback port and forwards to the
 * development service over HTTP/1.1, so the client's HTTP/2 side can be tested. Starting it means
 * opening the listening socket here, writing a configuration for that port, passing the socket to
 * the child and then sending a health check through the proxy. The instance is made once per
 * process and handed out as a borrowed pointer. Its folder holds the configuration, temporary
 * files and logs, and the destructor removes it after nginx has stopped.
 */
#include "support/h2_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "net/http_client.h"
#include "support/devservice.h"
#include "support/spawn.h"

extern char** environ;

namespace lumetra::test {

namespace {

namespace fs = std::filesystem;

// nginx takes listening sockets named in this variable instead of binding its own, so the port is the
// free one the kernel picked for us and connections queue from the moment nginx is spawned.
constexpr std::string_view inherited_sockets_variable = "NGINX";
// This number appears both in the environment variable and as the target of the descriptor copy in
// the child, so the two uses must stay equal.
constexpr int inherited_socket_fd = 3;
// Bounds the single health check. Connections queue on the socket before nginx accepts them, so
// the probe needs no retry loop.
constexpr std::chrono::milliseconds probe_limit{10000};

std::optional<fs::path> find_nginx() {
    // A std::string must not be built from a null pointer, so an unset PATH becomes empty text.
    std::string search = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Debian puts it in sbin, which an ordinary user's PATH often lacks.
    search += ":/usr/sbin:/sbin";
    // The first executable match wins, and the added folders come last: a PATH of /usr/bin is
    // searched as /usr/bin, /usr/sbin, /sbin. Empty entries are skipped, so the current folder is
    // not searched.
    std::stringstream dirs(search);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / "nginx").c_str(), X_OK) == 0) {
            return fs::path(dir) / "nginx";
        }
    }
    return std::nullopt;
}

std::string read_text(const fs::path& path) {
    // A file that cannot be opened reads as empty text, so the logs can be asked for before nginx
    // has written any.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port must be that of the socket opened in start, because nginx matches inherited sockets to
// listen lines by address and would bind a new one for a different port. Pid file, logs and
// temporary folders all point into the given folder, so this nginx does not touch those of an
// installed one.
std::string config(const fs::path& dir, int port, std::string_view upstream_port) {
    const std::string certs = LUMETRA_DEV_CERTS;
    const std::string d = dir.string();
    std::ostringstream c;
    // With the daemon mode off, nginx stays in the spawned process, so pid_ remains the process to
    // signal and wait for. A request that is not HTTP/2 gets 421, which keeps a client that fell
    // back to HTTP/1.1 from passing unnoticed. Towards the service, HTTP/1.1 with an empty
    // Connection header is what lets nginx reuse upstream connections.
    c << "daemon off;\n"
      << "worker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  client_body_temp_path " << d << "/body;\n"
      << "  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n"
      << "  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  upstream devservice { server 127.0.0.1:" << upstream_port << "; keepalive 32; }\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << " ssl http2;\n"
      << "    ssl_certificate " << certs << "/server.pem;\n"
      << "    ssl_certificate_key " << certs << "/server.key;\n"
      << "    if ($server_protocol != \"HTTP/2.0\") { return 421; }\n"
      << "    location / {\n"
      << "      add_header X-Served-Over $server_protocol always;\n"
      << "      proxy_pass https://devservice;\n"
      << "      proxy_http_version 1.1;\n"
      << "      proxy_set_header Connection \"\";\n"
      << "      proxy_set_header Host $http_host;\n"
      // Event streams go through as they arrive.
      << "      proxy_buffering off;\n"
      << "      proxy_ssl_trusted_certificate " << certs << "/ca.pem;\n"
      << "      proxy_ssl_verify on;\n"
      << "      proxy_ssl_name localhost;\n"
      << "      proxy_ssl_server_name on;\n"
      << "    }\n"
      << "  }\n"
      << "}\n";
    return c.str();
}

struct Fd {
    // A failed socket or fcntl call returns -1, the same value as an empty holder, so the
    // destructor skips it.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

Result<H2Proxy*> H2Proxy::shared(std::string_view upstream_origin) {
    // The lambda runs once per process, so the origin passed in later calls has no effect. A
    // failed start is kept as well: later calls return the same error without trying again.
    static const auto proxy = [&]() -> Result<std::unique_ptr<H2Proxy>> {
        std::unique_ptr<H2Proxy> made(new H2Proxy());
        // When the start fails, the half-made proxy is destroyed on return, which stops an nginx
        // already spawned and deletes its folder.
        if (auto started = made->start(upstream_origin); !started) {
            return fail(started.error());
        }
        return Result<std::unique_ptr<H2Proxy>>(std::move(made));
    }();
    if (!proxy) {
        return fail(proxy.error());
    }
    // The static keeps ownership, so callers must not delete the pointer.
    return proxy->get();
}

Result<void> H2Proxy::start(std::string_view upstream_origin) {
    const auto nginx = find_nginx();
    if (!nginx) {
        return fail(std::string("nginx is not installed; scripts/setup installs it (the HTTP/2 client tests need it)"));
    }
    const auto colon = upstream_origin.rfind(':');
    if (colon == std::string_view::npos) {
        return fail("the development service origin has no port: " + std::string(upstream_origin));
    }

    dir_ = fs::temp_directory_path() / ("lumetra-h2proxy-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Run as root, nginx's workers drop to an unprivileged user that must still reach its temp folders.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so bind lets the kernel choose a free one. getsockname
    // then writes the chosen port back into the same structure, in network byte order.
    socklen_t length = sizeof address;
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, SOMAXCONN) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(std::string("could not open a loopback port for nginx"));
    }
    const int port = ntohs(address.sin_port);
    // A copy above the descriptors the child keeps, so the move to the agreed number is a real dup2.
    Fd source{::fcntl(listener.fd, F_DUPFD_CLOEXEC, 10)};
    if (source.fd < 0) {
        return fail(std::string("could not hand the loopback port to nginx"));
    }

    const fs::path conf = dir_ / "nginx.conf";
    // The temporary stream is flushed and closed at the end of this statement, so the
    // configuration is complete on disk before nginx is spawned.
    std::ofstream(conf) << config(dir_, port, upstream_origin.substr(colon + 1));

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited value is dropped so that the one added below is the sole entry. The equals
        // sign in the comparison spares other variables whose names merely begin the same way.
        if (!std::string_view(*e).starts_with(std::string(inherited_sockets_variable) + "=")) {
            env_text.emplace_back(*e);
        }
    }
    // Gives NGINX=3; where the semicolon ends the descriptor number, as nginx's list format
    // requires.
    env_text.push_back(std::string(inherited_sockets_variable) + "=" + std::to_string(inherited_socket_fd) + ";");
    std::vector<char*> env = c_strings(env_text);
    // The -e option names the error log on the command line, so messages from before the
    // configuration is read land in the folder too.
    std::vector<std::string> argv_text = {nginx->string(), "-p", dir_.string() + "/",          "-c",
                                          conf.string(),   "-e", (dir_ / "error.log").string()};
    std::vector<char*> argv = c_strings(argv_text);

    const std::string stderr_path = (dir_ / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 3 survives into
    // nginx, while the two originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, source.fd, inherited_socket_fd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Stderr goes to a file of its own, which logs() reads, so a failed start can be explained in
    // the test's message.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the value of pid_ is unspecified, so it is set back to keep the
        // destructor from signalling an unrelated process.
        pid_ = -1;
        return fail("could not start " + nginx->string());
    }
    origin_ = "https://127.0.0.1:" + std::to_string(port);

    // Our copies close here: if nginx stops, its port refuses at once rather than holding callers.
    source = Fd{};
    listener = Fd{};

    // One call through to the service tells that nginx is up, proxies, and speaks HTTP/2 with this client.
    auto client = net::HttpClient::create(dev_client_options());
    if (!client) {
        return fail(client.error());
    }
    net::Request request;
    request.url = origin_ + "/__dev/health";
    request.total_limit = probe_limit;
    net::ReplyHead head;
    std::string body;
    net::Handlers handlers;
    handlers.on_head = [&](const net::ReplyHead& h) {
        head = h;
        return net::Flow::proceed;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        return net::Flow::proceed;
    };
    const auto outcome = (*client)->send(request, handlers);
    // nginx adds this header to its replies with the protocol it was reached over; the pointer is
    // null if the header is missing.
    const std::string* protocol = head.find(served_over_header);
    if (outcome != net::Outcome::complete || head.status != 200 || protocol == nullptr || *protocol != http2_protocol) {
        // The logs are copied into the message now, because the folder they sit in is deleted when
        // this failed proxy is destroyed.
        return fail("nginx at " + origin_ + " did not proxy a health check over HTTP/2 (status " +
                    std::to_string(head.status) + ", protocol " + (protocol != nullptr ? *protocol : "unknown") +
                    ", body " + body + "); nginx said: " + logs());
    }
    return {};
}

std::string H2Proxy::logs() const {
    return read_text(dir_ / "stderr.log") + read_text(dir_ / "error.log");
}

H2Proxy::~H2Proxy() {
    // nginx is waited for before the folder goes, since it may still write there while shutting
    // down.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code does not throw on file system errors, which would end the
    // process if it left a destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

}  // namespace lumetra::test
