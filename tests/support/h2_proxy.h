#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra::test {

// The header the proxy adds to every reply, naming the protocol the client's request came over.
inline constexpr std::string_view served_over_header = "x-served-over";
inline constexpr std::string_view http2_protocol = "HTTP/2.0";

// nginx serving HTTP/2 over TLS on a loopback port in front of the development service, with the
// development certificates. It answers requests that did not come over HTTP/2 with 421, so a client that
// falls back to HTTP/1.1 fails instead of passing unnoticed. Started once per test process, as an ordinary
// user, in a private folder; stopped at exit.
class H2Proxy {
public:
    // The running proxy, or why it could not start (nginx missing, a start failure with nginx's own words).
    static Result<H2Proxy*> shared(std::string_view upstream_origin);
    ~H2Proxy();
    H2Proxy(const H2Proxy&) = delete;
    H2Proxy& operator=(const H2Proxy&) = delete;

    const std::string& origin() const { return origin_; }

private:
    H2Proxy() = default;
    Result<void> start(std::string_view upstream_origin);
    std::string logs() const;

    int pid_ = -1;
    std::filesystem::path dir_;
    std::string origin_;
};

}  // namespace lumetra::test
