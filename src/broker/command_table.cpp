/*
 * Maps each command name the page may call to its argument list, session need, threading mode,
 * body and optional early check. The dispatcher looks a row up with find_command, decodes the
 * page's JSON against the row's arguments, and then follows the session and mode columns to decide
 * what happens before the body and on which thread it runs. The table is constant with static
 * storage, so rows are read from several threads without locking and pointers to them never
 * expire.
 */
#include <algorithm>
#include <array>

#include "broker/activity.h"
#include "broker/business.h"
#include "broker/command.h"
#include "broker/crew.h"
#include "broker/downloads.h"
#include "broker/drafts.h"
#include "broker/external_link.h"
#include "broker/governor.h"
#include "broker/images.h"
#include "broker/offers.h"
#include "broker/offline.h"
#include "broker/replies.h"
#include "broker/session_commands.h"
#include "broker/snapshot.h"

namespace lumetra {

namespace {

using enum ArgType;
using enum SessionNeed;
using enum Mode;
// Marks an argument the page may leave out; an entry without it relies on the default presence of
// ArgSpec.
constexpr Presence opt = Presence::optional;

constexpr ArgSpec change_args[] = {{"change", channel}};
constexpr ArgSpec id_args[] = {{"id", string}};
constexpr ArgSpec link_args[] = {{"url", string}};
constexpr ArgSpec save_image_args[] = {{"name", string}, {"base64", string}};
constexpr ArgSpec saved_file_args[] = {{"name", string}, {"how", string}};
constexpr ArgSpec save_draft_args[] = {{"requestId", string}, {"accountId", string},     {"title", string},
                                       {"body", string},      {"sourceId", string, opt}, {"plan", matrix_plan, opt}};
// `version` may be left out, so the body has to cope with its absence.
constexpr ArgSpec reviewed_draft_args[] = {{"requestId", string}, {"accountId", string}, {"version", u64, opt}};
constexpr ArgSpec image_args[] = {
    {"operation", string}, {"requestId", string, opt}, {"artifactId", string, opt}, {"body", any, opt}};
// check_room reads "agent" and "session" by name for both this list and crew_event_args, so the
// two lists must keep those names in step.
constexpr ArgSpec room_args[] = {{"agent", string}, {"session", string}};
// Leaving out `message` is meaningful: crew_delivery then asks about an earlier request instead of
// sending a new one.
constexpr ArgSpec delivery_args[] = {
    {"agent", string}, {"session", string}, {"requestId", string}, {"message", string, opt}};
constexpr ArgSpec crew_event_args[] = {{"agent", string}, {"session", string}, {"change", channel}};
constexpr ArgSpec connect_args[] = {{"endpoint", string}, {"account", string}, {"token", string}};
constexpr ArgSpec operation_args[] = {{"action", string},       {"scope", string},          {"expectedAccount", string},
                                      {"profile", string, opt}, {"requestId", string, opt}, {"plan", any, opt}};
constexpr ArgSpec shortlist_args[] = {{"gpu", gpu_profile}, {"diskGb", u16}, {"hourlyLimit", f64, opt}};

// The size must match the rows: a row too many fails to compile, while one too few leaves an entry
// with an empty name and no body. A row marked `none` gets no session, so its body must not call
// key(). The two `sync` rows hold up the calling thread; for stop_crew_events that means the
// stream counter has already moved when dispatch returns.
const std::array<Command, 29> table{{
    {"snapshot", {}, synced, async, &snapshot},
    {"unlock_workspace", {}, synced, async, &unlock_workspace},
    {"workspace_session_ready", {}, reported, async, &workspace_session_ready},
    {"disconnect", {}, none, async, &disconnect},
    {"offline_workspace", {}, none, async, &offline_workspace},
    {"open_lumetras", {}, required, async, &open_lumetras},
    {"updates", change_args, required, async, &updates},
    {"execution_reply", id_args, required, async, &execution_reply, &check_execution_identity},
    {"download_report", id_args, required, async, &download_report},
    {"business_reference", {}, required, async, &business_reference},
    {"business_tasks", {}, required, async, &business_tasks},
    {"portfolio_inventory", {}, none, sync, &portfolio_inventory},
    {"matrix_profiles", {}, required, async, &matrix_profiles},
    {"matrix_recent_drafts", {}, required, async, &matrix_recent_drafts},
    {"save_matrix_draft", save_draft_args, required, async, &save_matrix_draft, &check_draft},
    {"open_reviewed_draft", reviewed_draft_args, required, async, &open_reviewed_draft, &check_draft_identity},
    {"image_commission", image_args, required, async, &image_commission, &check_image_operation},
    {"crew_rooms", {}, required, async, &crew_rooms},
    {"crew_history", room_args, required, async, &crew_history, &check_room},
    {"crew_delivery", delivery_args, required, async, &crew_delivery, &check_delivery},
    {"crew_events", crew_event_args, required, async, &crew_events, &check_room},
    {"stop_crew_events", {}, none, sync, &stop_crew_events},
    {"governor_routes", {}, required, async, &governor_routes},
    {"governor_connect", connect_args, required, async, &governor_connect},
    {"governor_operation", operation_args, required, async, &governor_operation},
    {"vast_shortlist", shortlist_args, required, async, &vast_shortlist},
    {"open_external_link", link_args, none, async, &open_external_link},
    {"save_image", save_image_args, none, async, &save_image},
    {"show_saved_file", saved_file_args, none, async, &show_saved_file},
}};

}  // namespace

std::span<const Command> command_table() {
    return table;
}

// A linear search over the 29 rows, where the first match wins, so a repeated name would hide the
// later row. The pointer leads into the static table, which lets the dispatcher carry it into a
// worker task.
const Command* find_command(std::string_view name) {
    const auto found = std::ranges::find(table, name, &Command::name);
    // The end iterator must not be dereferenced, so an unknown name becomes null here and callers
    // test for that.
    return found == table.end() ? nullptr : &*found;
}

}  // namespace lumetra
