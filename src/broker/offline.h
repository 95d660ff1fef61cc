#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "broker/command.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

class Application;

// The last workspace the page read and the captured replies it opened, kept in the data folder so the page can
// still show them while the service cannot be reached. Each names the account it belongs to and is shown to that
// account only.
inline constexpr std::string_view kept_workspace_file = "offline-workspace.json";
inline constexpr std::string_view kept_replies_file = "offline-replies.json";
// The newest replies are kept, at most this many and this many bytes of text in all.
inline constexpr std::size_t kept_replies_count = 50;
inline constexpr std::size_t kept_replies_bytes = 20'971'520;
// A kept workspace is the page's form of one snapshot; anything larger was not written here.
inline constexpr std::uintmax_t kept_workspace_limit = 67'108'864;

// What names the account of a session in the kept files: a digest of its token, never the token itself. A
// session read offline has nothing else to go by.
std::string account_tag(std::string_view token);

// Replaces the kept workspace with `page` (the snapshot's page form), read at `read_at_ms` (milliseconds since
// the epoch); replies kept for another account go.
Result<void> keep_workspace(Application& app, std::string_view account, std::int64_t read_at_ms, std::string_view page);
// Adds the captured reply of execution `id` (its `text` and `truncated`), newest last, dropping the oldest past
// the bounds and any kept for another account.
Result<void> keep_reply(Application& app, std::string_view account, std::string_view id, const Json& reply);
// `{readAt, executions, replies}` of the account, or null when nothing is kept for it. What another account
// left is deleted.
Json kept_for(Application& app, std::string_view account);

// The page's snapshot result kept for the session of `key`, unless that session ended meanwhile.
void keep_snapshot(CommandContext& context, const SessionKey& key, std::string_view page);
// A captured reply the page opened, kept as keep_snapshot keeps the workspace.
void keep_opened_reply(CommandContext& context, const SessionKey& key, std::string_view id, const Json& reply);
// Deletes everything kept; a session change calls it while it holds the session switch, right after the session
// ended.
void forget_kept(Application& app);
// Deletes what was kept for any account but `account`: a sign-in of another user, before it shows anything.
void forget_kept_of_others(Application& app, std::string_view account);

Answer offline_workspace(CommandContext& context);

}  // namespace lumetra
