/*
 * Judges an address by parsing it and comparing its parts with the one service origin given at
 * construction. The constructor splits that origin into host and port once, and the later checks
 * reuse them. allowed is the broad test and is_guest_page narrows it by path, while workbench_link
 * stands apart and compares the whole origin.
 */
#include "hosted/address_rules.h"

#include <array>
#include <utility>

#include "net/url.h"

namespace lumetra::hosted {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> application_links = {{
    {"/_lumetra_app/explore", "explore"},
    {"/_lumetra_app/chat", "private-room"},
    {"/_lumetra_app/governor", "governor"},
}};

constexpr int business_port = 8780;

}  // namespace

ServiceAddress::ServiceAddress(std::string origin) : origin_(std::move(origin)) {
    // An origin that does not parse leaves host_ empty and port_ at no_port.
    if (auto parsed = url::parse(origin_)) {
        host_ = parsed->host.value_or("");
        port_ = parsed->port ? static_cast<int>(*parsed->port) : no_port;
    }
}

bool ServiceAddress::allowed(std::string_view address) const {
    const auto url = url::parse(address);
    if (!url || !url->username.empty() || !url->password.empty()) {
        return false;
    }
    if (address == "about:blank") {
        return true;
    }
    const int port = url->port ? static_cast<int>(*url->port) : no_port;
    // The service's own port is the only one allowed: the default one of a release origin, the explicit one
    // of a development origin.
    if (url->scheme == "https" && url->host == host_ && port == port_) {
        return true;
    }
    return url->scheme == "http" && url->host == "127.0.0.1" && port == business_port;
}

std::optional<std::string> ServiceAddress::workbench_link(std::string_view address) const {
    const auto url = url::parse(address);
    // A query or fragment rules a link out: /_lumetra_app/chat gives private-room,
    // /_lumetra_app/chat?x=1 gives none.
    if (!url || url->origin() != origin_ || url->query || url->fragment || !url->username.empty() ||
        !url->password.empty()) {
        return std::nullopt;
    }
    const std::string path = url->pathname();
    for (const auto& [link, view] : application_links) {
        if (path == link) {
            return std::string(view);
        }
    }
    return std::nullopt;
}

bool ServiceAddress::is_guest_page(std::string_view address) const {
    if (!allowed(address)) {
        return false;
    }
    // allowed has already parsed this address, so the result is used unchecked.
    const auto url = url::parse(address);
    const std::string path = url->pathname();
    return url->scheme == "https" && (path == guest_path || path == guest_draft_path);
}

}  // namespace lumetra::hosted
