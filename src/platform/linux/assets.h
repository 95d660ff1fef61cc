#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace lumetra::platform::linux_gtk {

inline constexpr char asset_scheme[] = "lumetra";
inline constexpr char asset_origin[] = "lumetra://localhost";
// Where the build puts the packaged files inside the compiled-in resource bundle: the interface, and the
// scripts the windows add to pages (src/platform/linux/CMakeLists.txt lays them out).
inline constexpr char asset_resource_root[] = "/app/lumetra/web";
inline constexpr char script_resource_root[] = "/app/lumetra/scripts/";

// Serves the packaged files from the compiled-in bundle; nothing is read from disk. Only a view `may_load`
// accepts is served: a remote page that embeds or fetches a packaged address gets an error.
void register_asset_scheme(WebKitWebContext* context, const std::string& content_security_policy,
                           std::function<bool(WebKitWebView* view)> may_load);

}  // namespace lumetra::platform::linux_gtk
