#include "platform/linux/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/page_script.h"

// The command bridge: the packaged pages' calls read, handed to the commands, and answered exactly once.
namespace lumetra::platform::linux_gtk {

namespace {

constexpr char bridge_handler[] = "lumetra";
constexpr char bridge_script[] = "bridge.js";
constexpr std::string_view bridge_refused = "The command bridge is not available to this page.";
// How a refused call is listed among the calls not answered yet.
constexpr std::string_view refused_call = "(refused)";

// The page's bridge unwraps {"ok": value} or {"error": message, "kind": kind}.
std::string envelope(const Result<std::string>& answer) {
    if (answer) {
        return "{\"ok\":" + *answer + "}";
    }
    const Message& failure = answer.error();
    return to_text(Json{{"error", failure.text}, {"kind", kind_name(failure.kind)}});
}

// Notifications a channel may have on their way to its page before its worker waits: a stream that arrives
// faster than the page takes it is held back instead of growing the main thread's queue.
constexpr int channel_backlog_limit = 64;
constexpr auto backlog_recheck = std::chrono::milliseconds(100);

// Tells the page's bridge that a channel has a notification waiting.
constexpr std::string_view deliver_script = "window.__lumetraDeliver(\"__LUMETRA_CHANNEL__\")";
constexpr std::string_view channel_value = "__LUMETRA_CHANNEL__";

// One bridge call's reply. Only the reply object is kept past the message's handler: WebKit documents it as
// safe to hold. The answer goes back as the reply's text, which needs no script value in this process. A reply
// value would have to be made in WebKit's shared script context, which WebKit retires after ten seconds unused;
// a call that kept that context and answered later made its value in a retired context and then dropped the
// context's last reference, tearing the window process's JavaScript machine down under WebKit. The page's
// bridge reads the envelope from the text. WebKit objects are released on the main thread only, and a call that
// loses its answer (its task dropped unrun) still settles the page's promise.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<PageLease> lease, std::string command,
                 GlibMainThread* main_thread, std::string unanswered)
        : reply_(webkit_script_message_reply_ref(reply)),
          lease_(std::move(lease)),
          command_(std::move(command)),
          main_thread_(main_thread),
          unanswered_(std::move(unanswered)) {
        lease_->pending_calls.push_back(command_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (reply_ == nullptr) {
            return;
        }
        runtime::run_on_main_thread(
            *main_thread_, [reply = reply_, lease = std::move(lease_), command = std::move(command_),
                            unanswered = std::move(unanswered_)] { answer(reply, lease, command, fail(unanswered)); });
    }

    // Main thread only.
    void finish(const Result<std::string>& result) {
        if (reply_ == nullptr) {
            return;
        }
        answer(std::exchange(reply_, nullptr), lease_, command_, result);
    }

private:
    static void answer(WebKitScriptMessageReply* reply, const std::shared_ptr<PageLease>& lease,
                       const std::string& command, const Result<std::string>& result) {
        webkit_script_message_reply_return_error_message(reply, envelope(result).c_str());
        webkit_script_message_reply_unref(reply);
        auto& pending = lease->pending_calls;
        if (auto found = std::find(pending.begin(), pending.end(), command); found != pending.end()) {
            pending.erase(found);
        }
    }

    WebKitScriptMessageReply* reply_;
    std::shared_ptr<PageLease> lease_;
    std::string command_;
    GlibMainThread* main_thread_;
    std::string unanswered_;
};

// Answers the call from whichever thread its command finishes on.
std::function<void(Result<std::string>)> answer_from_any_thread(std::shared_ptr<PendingReply> pending,
                                                                GlibMainThread* main_thread) {
    return [pending = std::move(pending), main_thread](Result<std::string> answer) mutable {
        // The task holds the only reference left here, so the reply goes on the main thread.
        runtime::run_on_main_thread(
            *main_thread, [pending = std::move(pending), answer = std::move(answer)] { pending->finish(answer); });
    };
}

// One channel to the page that opened it: notifications reach that page in order while it is shown, and a worker
// that runs ahead of the page waits for it.
class BridgeChannel : public std::enable_shared_from_this<BridgeChannel> {
public:
    BridgeChannel(std::shared_ptr<PageLease> lease, std::uint64_t epoch, std::uint64_t id, GlibMainThread* main_thread)
        : lease_(std::move(lease)), epoch_(epoch), id_(id), main_thread_(main_thread) {}

    bool alive() const { return lease_->epoch.load() == epoch_; }

    // Any thread; false once the page is gone.
    bool notify() {
        {
            std::unique_lock lock(mutex_);
            while (undelivered_ >= channel_backlog_limit && alive()) {
                drained_.wait_for(lock, backlog_recheck);
            }
            if (!alive()) {
                return false;
            }
            ++undelivered_;
        }
        main_thread_->post([self = shared_from_this()] { self->deliver(); });
        return true;
    }

private:
    // Main thread.
    void deliver() {
        if (lease_->view == nullptr || !alive()) {
            delivered();
            return;
        }
        const auto script = fill_script(deliver_script, {{channel_value, id_}});
        if (!script) {
            delivered();
            return;
        }
        const Completion finished = on_completion([self = shared_from_this()](GObject* view, GAsyncResult* result) {
            // The value is not read: released at once.
            Ref<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
            self->delivered();
        });
        webkit_web_view_evaluate_javascript(lease_->view, script->c_str(), -1, nullptr, nullptr, nullptr,
                                            finished.callback, finished.data);
    }

    void delivered() {
        {
            std::lock_guard lock(mutex_);
            --undelivered_;
        }
        drained_.notify_all();
    }

    std::shared_ptr<PageLease> lease_;
    std::uint64_t epoch_;
    std::uint64_t id_;
    GlibMainThread* main_thread_;
    std::mutex mutex_;
    std::condition_variable drained_;
    int undelivered_ = 0;
};

// Channels opened by a call belong to the page that made it, as it is now.
std::function<BridgeCall::ChannelEnds(std::uint64_t)> channel_opener(std::shared_ptr<PageLease> lease,
                                                                     GlibMainThread* main_thread) {
    const std::uint64_t epoch = lease->epoch.load();
    return [lease = std::move(lease), epoch, main_thread](std::uint64_t id) -> BridgeCall::ChannelEnds {
        auto channel = std::make_shared<BridgeChannel>(lease, epoch, id, main_thread);
        return {[channel] { return channel->notify(); }, [channel] { return channel->alive(); }};
    };
}

struct CallText {
    std::string command;
    std::string arguments;
};

// A call is [command, arguments as JSON text].
std::optional<CallText> read_call(JSCValue* value) {
    if (!jsc_value_is_array(value)) {
        return std::nullopt;
    }
    auto text_at = [value](unsigned index) -> std::optional<std::string> {
        const auto item = Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, index));
        if (!jsc_value_is_string(item.get())) {
            return std::nullopt;
        }
        const Text text(jsc_value_to_string(item.get()));
        return std::string(text.get());
    };
    auto command = text_at(0);
    auto arguments = text_at(1);
    if (!command || !arguments) {
        return std::nullopt;
    }
    return CallText{std::move(*command), std::move(*arguments)};
}

}  // namespace

void GtkWebWindow::open_bridge(WebKitUserContentManager* manager) {
    add_start_script(manager, packaged_script(bridge_script).value_or(""));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler, nullptr);
    signals_.connect(manager, "script-message-with-reply-received::lumetra", G_CALLBACK(&on_bridge_message), this);
}

gboolean GtkWebWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const ShellOptions& options = *self->services_.options;
    GlibMainThread* main_thread = self->services_.main_thread;
    auto call = self->from_packaged_page() ? read_call(value) : std::nullopt;
    self->script_context_.set(jsc_value_get_context(value));
    auto pending = std::make_shared<PendingReply>(reply, self->lease_, call ? call->command : std::string(refused_call),
                                                  main_thread, options.unanswered_call);
    if (!call) {
        pending->finish(fail(std::string(bridge_refused)));
        return TRUE;
    }
    BridgeCall bridge_call{call->command, std::move(call->arguments), answer_from_any_thread(pending, main_thread),
                           channel_opener(self->lease_, main_thread)};
    if (!options.commands(std::move(bridge_call))) {
        pending->finish(fail(options.unknown_command(call->command)));
    }
    return TRUE;
}

// Only the packaged pages may call.
bool GtkWebWindow::from_packaged_page() const {
    const std::string page = current_url();
    const std::string& origin = services_.asset_origin;
    return page.size() > origin.size() && page.compare(0, origin.size(), origin) == 0 && page[origin.size()] == '/';
}

}  // namespace lumetra::platform::linux_gtk
