#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace lumetra::platform::linux_gtk {

inline constexpr char asset_scheme[] = "lumetra";
inline constexpr char asset_origin[] = "lumetra://localhost";
// Where the build puts the packaged interface inside the compiled-in resource bundle.
inline constexpr char asset_resource_root[] = "/app/lumetra/web";

// Serves the packaged files from the compiled-in bundle; nothing is read from disk. Only a view `may_load`
// accepts is served: a remote page that embeds or fetches a packaged address gets an error.
void register_asset_scheme(WebKitWebContext* context, const std::string& content_security_policy,
                           std::function<bool(WebKitWebView* view)> may_load);

}  // namespace lumetra::platform::linux_gtk
