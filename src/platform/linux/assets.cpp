/*
 * Serves the application's bundled pages to WebKit views over a custom URI scheme, reading them
 * from the GResource data rather than from disk. Registration stores the content security policy
 * and a permission callback with the web context, and WebKit hands both back to the handler on
 * each request. The handler asks the callback first, then looks up the resource and answers with
 * its bytes and headers. Scripts the application needs as text take a separate route that involves
 * neither the scheme nor the callback.
 */
#include "platform/linux/assets.h"

#include <libsoup/soup.h>

#include <string_view>

#include "platform/linux/gobject.h"
#include "platform/page_script.h"

namespace lumetra::platform::linux_gtk {

namespace {

// Reaches serve as an untyped pointer, so the type given to held_data and the cast in serve must
// change together.
struct SchemeState {
    std::string content_security_policy;
    std::function<bool(WebKitWebView*)> may_load;
};

const char* content_type(std::string_view path) {
    struct Kind {
        std::string_view extension;
        const char* type;
    };
    // No extension here is a suffix of another (".json" does not end in ".js"), so the order is
    // free. Matching is case-sensitive: "/a.PNG" falls through to application/octet-stream. Since
    // responses carry nosniff, a new kind of script or style sheet needs its own entry to be
    // usable.
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".md", "text/markdown; charset=utf-8"},
    };
    for (const Kind& kind : kinds) {
        if (path.ends_with(kind.extension)) {
            return kind.type;
        }
    }
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* state = static_cast<const SchemeState*>(data);
    // A request without a view is refused before may_load runs, so the callback never receives
    // null. Refusal ends as a load error, unlike the 404 below.
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        view == nullptr || !state->may_load(view)) {
        const Error refused(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not available to this page."));
        webkit_uri_scheme_request_finish_error(request, refused.get());
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    // Resource paths are exact keys; anything with dot segments simply is not one.
    Bytes bytes(path.find("..") == std::string::npos
                    ? g_resources_lookup_data((std::string(asset_resource_root) + path).c_str(),
                                              G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                    : nullptr);
    // A missing file is an HTTP 404, not a network failure, so the pages can tell the two apart.
    const bool found = bytes != nullptr;
    // The size and stream calls below need a real GBytes, so a miss becomes an empty body. A
    // missing "/x.css" thus yields status 404, length 0 and type text/css.
    if (!found) {
        bytes.reset(g_bytes_new_static("", 0));
    }
    const gsize size = g_bytes_get_size(bytes.get());
    // The stream keeps its own reference to the bytes, so they outlive this function while WebKit
    // reads.
    const auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto response =
        Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    if (!found) {
        webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    }
    webkit_uri_scheme_response_set_content_type(response.get(), content_type(path));
    // Headers given here replace the response's own, the content type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type(path));
    soup_message_headers_append(headers, "Content-Security-Policy", state->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& content_security_policy,
                           std::function<bool(WebKitWebView* view)> may_load) {
    const HeldData state = held_data(SchemeState{content_security_policy, std::move(may_load)});
    webkit_web_context_register_uri_scheme(context, asset_scheme, &serve, state.data, state.destroy);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
}

}  // namespace lumetra::platform::linux_gtk

namespace lumetra::platform {

std::optional<std::string> packaged_script(std::string_view file_name) {
    const std::string path = std::string(linux_gtk::script_resource_root) + std::string(file_name);
    const linux_gtk::Bytes bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) {
        return std::nullopt;
    }
    // The explicit length keeps any zero bytes in the script, and the returned string is a copy
    // independent of the resource.
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

}  // namespace lumetra::platform
