#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra::hosted {

inline constexpr std::string_view business_page = "http://127.0.0.1:8780/business";
inline constexpr std::string_view lumetras_path = "/lumetras";
inline constexpr std::string_view guest_path = "/guest";
inline constexpr std::string_view guest_draft_path = "/guest/draft";
inline constexpr std::string_view google_sign_in_path = "/auth/google";

// The hosted service an address is checked against: its origin, as the build sets it.
class ServiceAddress {
public:
    explicit ServiceAddress(std::string origin);
    const std::string& origin() const { return origin_; }
    const std::string& host() const { return host_; }
    // The service origin followed by `path`.
    std::string page(std::string_view path) const { return origin_ + std::string(path); }

    // May the workspace window load this address?
    bool allowed(std::string_view address) const;
    // The local view an application link opens, or none.
    std::optional<std::string> workbench_link(std::string_view address) const;
    // An allowed https page of the service whose path is exactly the guest page or the guest draft page.
    bool is_guest_page(std::string_view address) const;

private:
    std::string origin_;
    std::string host_;
    // The explicit port, or no_port for the scheme's default.
    static constexpr int no_port = -1;
    int port_ = no_port;
};

}  // namespace lumetra::hosted
