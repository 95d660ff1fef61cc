/*
 * Reads, adds and deletes cookies through WebKit's asynchronous cookie manager, translating
 * between `Cookie` and libsoup's own type. A request returns at once, and its result reaches
 * `done` later from the main loop. Adding and deleting share one path that differs only in the
 * start and finish functions passed in. The completions capture `done` and not the window, so
 * nothing here needs the window to outlive a request.
 */
#include "platform/linux/window.h"

#include <libsoup/soup.h>

// The window's view of the web context's cookie store.
namespace lumetra::platform::linux_gtk {

namespace {

WebKitCookieManager* cookie_manager(WebKitWebContext* context) {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

using SoupCookieOwner = Owned<SoupCookie, soup_cookie_free>;

// Frees the list's nodes and the cookies they point to; `g_list_free` alone would leak the
// cookies.
void free_cookie_list(GList* list) {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}
// The cookie manager's list: it owns its cookies.
using CookieList = Owned<GList, free_cookie_list>;

SoupCookieOwner to_soup(const Cookie& cookie) {
    // A max age of -1 makes a session cookie: no expiry date is passed on to the store.
    SoupCookieOwner soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
    soup_cookie_set_secure(soup.get(), cookie.secure);
    soup_cookie_set_http_only(soup.get(), cookie.http_only);
    return soup;
}

using CookieChange = void (*)(WebKitCookieManager*, SoupCookie*, GCancellable*, GAsyncReadyCallback, gpointer);
using CookieChangeFinish = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);

// Adds or deletes one cookie: `start` and `finish` are the cookie manager's pair for the change.
void change_cookie(WebKitCookieManager* manager, const Cookie& cookie, std::function<void(Result<void>)> done,
                   CookieChange start, CookieChangeFinish finish) {
    // Freed when this function returns, which is before the completion runs, so the completion
    // must not use it.
    const SoupCookieOwner soup = to_soup(cookie);
    // The pair must match: `finish` can only unpack a result that its own `start` produced.
    const Completion finished = on_completion([done = std::move(done), finish](GObject* source, GAsyncResult* result) {
        Error error;
        const gboolean ok = finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        done(ok ? Result<void>() : Result<void>(fail("The cookie store refused the change.")));
    });
    start(manager, soup.get(), nullptr, finished.callback, finished.data);
}

}  // namespace

void GtkWebWindow::cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
    assert_main_thread();
    const Completion finished = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        Error error;
        const CookieList list(
            webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
        // The error decides, not the list: GLib's empty list is a null pointer, so an address
        // without cookies gives null too and is answered with an empty vector, not a failure.
        if (error) {
            done(fail("The cookie store could not be read."));
            return;
        }
        std::vector<Cookie> cookies;
        for (GList* item = list.get(); item != nullptr; item = item->next) {
            auto* soup = static_cast<SoupCookie*>(item->data);
            // Domain and path may be null, and a string cannot be built from a null pointer, so a
            // missing one becomes empty text.
            const char* domain = soup_cookie_get_domain(soup);
            const char* path = soup_cookie_get_path(soup);
            cookies.push_back(Cookie{soup_cookie_get_name(soup), soup_cookie_get_value(soup),
                                     domain != nullptr ? domain : "", path != nullptr ? path : "",
                                     soup_cookie_get_secure(soup) != FALSE, soup_cookie_get_http_only(soup) != FALSE});
        }
        done(std::move(cookies));
    });
    webkit_cookie_manager_get_cookies(cookie_manager(services_.context), url.c_str(), nullptr, finished.callback,
                                      finished.data);
}

void GtkWebWindow::set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) {
    assert_main_thread();
    change_cookie(cookie_manager(services_.context), cookie, std::move(done), &webkit_cookie_manager_add_cookie,
                  &webkit_cookie_manager_add_cookie_finish);
}

void GtkWebWindow::delete_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) {
    assert_main_thread();
    change_cookie(cookie_manager(services_.context), cookie, std::move(done), &webkit_cookie_manager_delete_cookie,
                  &webkit_cookie_manager_delete_cookie_finish);
}

}  // namespace lumetra::platform::linux_gtk
