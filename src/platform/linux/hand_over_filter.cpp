#include "platform/linux/window.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"

// The content filter that keeps the hand-over addresses (the sign-in link, ...) out of every frame of a window.
namespace lumetra::platform::linux_gtk {

namespace {

using ContentFilter = Owned<WebKitUserContentFilter, webkit_user_content_filter_unref>;

// Where compiled content filters are kept, below the shell's data folder.
constexpr char content_filter_folder[] = "webkit-cache/content-filters";

// A content-filter rule that blocks exactly this address (the filter's expressions are regular expressions).
Json blocking_rule(const std::string& address) {
    std::string pattern = "^";
    for (const char c : address) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '$';
    return {{"trigger", {{"url-filter", pattern}, {"url-filter-is-case-sensitive", true}}},
            {"action", {{"type", "block"}}}};
}

}  // namespace

bool GtkWebWindow::is_hand_over_address(const std::string& url) const {
    return std::find(hooks_.hand_over_addresses.begin(), hooks_.hand_over_addresses.end(), url) !=
           hooks_.hand_over_addresses.end();
}

// Compiles a content filter that blocks the hand-over addresses in every frame. Until it is in place the
// policy decision hands over every navigation to one, whatever its frame.
void GtkWebWindow::guard_hand_over_addresses() {
    if (hooks_.hand_over_addresses.empty()) {
        return;
    }
    Json rules = Json::array();
    for (const std::string& address : hooks_.hand_over_addresses) {
        rules.push_back(blocking_rule(address));
    }
    const std::string source = to_text(rules);
    const Bytes bytes(g_bytes_new(source.data(), source.size()));
    const std::string folder = (services_.options->data_directory / content_filter_folder).string();
    const auto store = Ref<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(folder.c_str()));
    hand_over_->compiling = true;
    hand_over_->view = view_;
    const Completion finished = on_completion(
        [manager = manager_, weak_guard = std::weak_ptr(hand_over_)](GObject* source_object, GAsyncResult* result) {
            Error error;  // without the filter, navigations are handed over from the policy decision
            const ContentFilter filter(webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source_object), result, error.out()));
            if (filter) {
                webkit_user_content_manager_add_filter(manager.get(), filter.get());
            }
            const auto guard = weak_guard.lock();
            if (!guard) {
                return;  // the window is gone
            }
            guard->compiling = false;
            guard->guarded = filter != nullptr;
            if (!guard->deferred.empty() && guard->view != nullptr) {
                webkit_web_view_load_uri(guard->view, std::exchange(guard->deferred, {}).c_str());
            }
        });
    webkit_user_content_filter_store_save(store.get(), ("hand-over-" + label_).c_str(), bytes.get(), nullptr,
                                          finished.callback, finished.data);
}

}  // namespace lumetra::platform::linux_gtk
