#include "broker/offline.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/business.h"

namespace lumetra {

namespace {

// The digest is of this and the token, so the tag is no plain digest of the cookie another tool might also keep.
constexpr std::string_view tag_context = "lumetra-kept-account\n";

// The replies file is read, changed and written whole: two replies opened at once must not lose one.
std::mutex replies_lock;

// Every live update reads the snapshot again, mostly unchanged: the same page is written again only once its
// time line would be a minute behind, not megabytes on every event.
constexpr std::int64_t unchanged_rewrite_ms = 60'000;
struct LastKept {
    std::string account;
    std::size_t digest = 0;
    std::int64_t read_at_ms = 0;
};
std::mutex last_kept_lock;
LastKept last_kept;

Json read_kept(const std::filesystem::path& path, std::uintmax_t limit) {
    const auto text = read_regular_file(path, limit);
    if (!text) {
        return nullptr;
    }
    auto parsed = parse_json(*text);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json(nullptr);
}

bool belongs_to(const Json& kept, std::string_view account) {
    return kept.is_object() && has_string(kept, "account", account);
}

// The replies kept for `account`, oldest first; none when the file is another account's or unreadable.
Json kept_replies(const std::filesystem::path& folder, std::string_view account) {
    Json kept = read_kept(folder / kept_replies_file, kept_replies_bytes * 2);
    const Json* replies = belongs_to(kept, account) ? member(kept, "replies") : nullptr;
    Json usable = Json::array();
    if (replies == nullptr || !replies->is_array()) {
        return usable;
    }
    for (const Json& entry : *replies) {
        const Json* id = member(entry, "id");
        const Json* text = member(entry, "text");
        const Json* truncated = member(entry, "truncated");
        if (id != nullptr && id->is_string() && text != nullptr && text->is_string() && truncated != nullptr &&
            truncated->is_boolean()) {
            usable.push_back(entry);
        }
    }
    return usable;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs `write` under the session switch while the session of `key` is still the current one: a session change
// holds the switch from ending the old session to deleting what was kept for it, so nothing read for it lands
// after that.
template <class Write>
void while_session_lasts(CommandContext& context, const SessionKey& key, Write&& write) {
    std::lock_guard switching(context.broker.session_switch);
    if (!still_current(context.broker, key.generation, connection_changed)) {
        return;
    }
    // Keeping is a help for later, not part of the answer: a folder that refuses it changes nothing now.
    (void)write(account_tag(key.token));
}

void remove_kept(const std::filesystem::path& folder, std::string_view name) {
    std::error_code ignored;
    std::filesystem::remove(folder / name, ignored);
}

}  // namespace

std::string account_tag(std::string_view token) {
    std::string input(tag_context);
    input += token;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr);
    constexpr std::string_view hex = "0123456789abcdef";
    std::string tag;
    tag.reserve(std::size_t{size} * 2);
    for (unsigned int i = 0; i < size; ++i) {
        tag += hex[digest[i] >> 4];
        tag += hex[digest[i] & 0x0f];
    }
    return tag;
}

Result<void> keep_workspace(Application& app, std::string_view account, std::int64_t read_at_ms,
                            std::string_view page) {
    const auto folder = app.data_directory();
    if (!folder) {
        return fail(std::string(data_folder_unavailable));
    }
    const std::size_t digest = std::hash<std::string_view>{}(page);
    std::lock_guard kept(last_kept_lock);
    std::error_code missing;
    if (last_kept.account == account && last_kept.digest == digest &&
        read_at_ms - last_kept.read_at_ms < unchanged_rewrite_ms &&
        std::filesystem::exists(*folder / kept_workspace_file, missing)) {
        return {};
    }
    // The page form is JSON already and may be megabytes: it is written as it is, not parsed again.
    std::string content;
    content.reserve(page.size() + account.size() + 64);
    content += R"({"account":)";
    content += to_text(Json(account));
    content += R"(,"readAt":)";
    content += std::to_string(read_at_ms);
    content += R"(,"executions":)";
    content += page;
    content += '}';
    if (auto written = app.write_data_file(kept_workspace_file, content); !written) {
        return written;
    }
    last_kept = LastKept{std::string(account), digest, read_at_ms};
    std::lock_guard keeping(replies_lock);
    if (const Json replies = read_kept(*folder / kept_replies_file, kept_replies_bytes * 2);
        !replies.is_null() && !belongs_to(replies, account)) {
        remove_kept(*folder, kept_replies_file);
    }
    return {};
}

Result<void> keep_reply(Application& app, std::string_view account, std::string_view id, const Json& reply) {
    const auto folder = app.data_directory();
    if (!folder) {
        return fail(std::string(data_folder_unavailable));
    }
    std::lock_guard keeping(replies_lock);
    Json replies = Json::array();
    for (Json& entry : kept_replies(*folder, account)) {
        if (!has_string(entry, "id", id)) {
            replies.push_back(std::move(entry));
        }
    }
    replies.push_back(Json{{"id", id}, {"text", reply.at("text")}, {"truncated", reply.at("truncated")}});
    std::size_t bytes = 0;
    for (const Json& entry : replies) {
        bytes += entry.at("text").get_ref<const std::string&>().size();
    }
    std::size_t oldest = 0;
    while (replies.size() - oldest > kept_replies_count ||
           (bytes > kept_replies_bytes && oldest + 1 < replies.size())) {
        bytes -= replies[oldest].at("text").get_ref<const std::string&>().size();
        ++oldest;
    }
    replies.erase(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(oldest));
    const Json kept{{"account", account}, {"replies", std::move(replies)}};
    return app.write_data_file(kept_replies_file, to_text(kept));
}

Json kept_for(Application& app, std::string_view account) {
    const auto folder = app.data_directory();
    if (!folder) {
        return nullptr;
    }
    std::error_code missing;
    if (!std::filesystem::exists(*folder / kept_workspace_file, missing)) {
        return nullptr;
    }
    Json workspace = read_kept(*folder / kept_workspace_file, kept_workspace_limit);
    const Json* read_at = member(workspace, "readAt");
    const Json* executions = member(workspace, "executions");
    if (!belongs_to(workspace, account) || read_at == nullptr || !read_at->is_number_integer() ||
        executions == nullptr || !executions->is_array()) {
        // Another user's workspace, or one this version cannot read: it is of no use to anyone signed in now.
        forget_kept(app);
        return nullptr;
    }
    Json replies;
    {
        std::lock_guard keeping(replies_lock);
        replies = kept_replies(*folder, account);
    }
    return Json{
        {"readAt", *read_at}, {"executions", std::move(workspace.at("executions"))}, {"replies", std::move(replies)}};
}

void keep_snapshot(CommandContext& context, const SessionKey& key, std::string_view page) {
    const std::int64_t read_at = now_ms();
    while_session_lasts(
        context, key, [&](const std::string& account) { return keep_workspace(context.app, account, read_at, page); });
}

void keep_opened_reply(CommandContext& context, const SessionKey& key, std::string_view id, const Json& reply) {
    while_session_lasts(context, key,
                        [&](const std::string& account) { return keep_reply(context.app, account, id, reply); });
}

void forget_kept(Application& app) {
    const auto folder = app.data_directory();
    if (!folder) {
        return;
    }
    {
        std::lock_guard kept(last_kept_lock);
        last_kept = LastKept{};
        remove_kept(*folder, kept_workspace_file);
    }
    std::lock_guard keeping(replies_lock);
    remove_kept(*folder, kept_replies_file);
}

void forget_kept_of_others(Application& app, std::string_view account) {
    const auto folder = app.data_directory();
    if (!folder) {
        return;
    }
    const auto another = [&](std::string_view name, std::uintmax_t limit) {
        std::error_code missing;
        return std::filesystem::exists(*folder / name, missing) &&
               !belongs_to(read_kept(*folder / name, limit), account);
    };
    {
        std::lock_guard kept(last_kept_lock);
        if (another(kept_workspace_file, kept_workspace_limit)) {
            last_kept = LastKept{};
            remove_kept(*folder, kept_workspace_file);
        }
    }
    std::lock_guard keeping(replies_lock);
    if (another(kept_replies_file, kept_replies_bytes * 2)) {
        remove_kept(*folder, kept_replies_file);
    }
}

Answer offline_workspace(CommandContext& context) {
    Broker& broker = context.broker;
    // Under the switch, so what a session change is deleting is never handed out halfway.
    std::lock_guard switching(broker.session_switch);
    auto key = broker.current();
    if (!key) {
        // Nothing is shown signed out, whatever an earlier run left.
        return nothing();
    }
    return reply(kept_for(context.app, account_tag(key->token)));
}

}  // namespace lumetra
