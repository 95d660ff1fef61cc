/*
 * Answers three page commands with checked JSON: the first event of the business task feed, the
 * pages of the published business reference, and the project list from a portfolio file in the
 * data folder. The two service reads run under the session key and are dropped when the session
 * changed meanwhile; the portfolio is local and needs no session. Outside data passes through the
 * checks here before a reply is made, and the first check that fails decides the message.
 */
#include "broker/business.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/line_stream.h"
#include "common/text.h"

namespace lumetra {

namespace {

// Expects an event whose tasks member exists, since at throws otherwise; business_task_event makes
// sure of that before calling.
bool canonical(const Json& event) {
    const Json& tasks = event.at("tasks");
    const Json* observed = member(event, "observedAt");
    if (!has_string(event, "schema", business_tasks_schema) || !has_string(event, "source", business_tasks_source) ||
        observed == nullptr || !observed->is_number() || !(observed->get<double>() > 0) ||
        tasks.size() != std::size(canonical_tasks)) {
        return false;
    }
    // The views point into the strings of event, which outlives the set.
    std::set<std::string_view> ids;
    for (const Json& task : tasks) {
        const Json* id = member(task, "id");
        if (id != nullptr && id->is_string()) {
            ids.insert(id->get_ref<const std::string&>());
        }
    }
    // Together with the equal count above, this means each canonical id appears exactly once: a
    // repeated id takes the place of another, which is then missing here. The order of the tasks
    // does not matter.
    return std::ranges::all_of(canonical_tasks, [&](std::string_view id) { return ids.contains(id); });
}

}  // namespace

// Returns the whole content or nothing: a read error or an excess of bytes discards what was
// already read. An empty file gives an empty string, not an absent one.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links in
    // the folders above it are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    struct stat info {};
    // Asked of the open descriptor, so the answer concerns the very file that is read, even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
        // Checked again after each piece because the file can grow after fstat. A file of exactly
        // limit bytes passes; one byte more fails.
        ok = data.size() <= limit;
    }
    ::close(fd);
    return ok ? std::optional(std::move(data)) : std::nullopt;
}

bool repository_reference(std::string_view name) {
    // Exactly one slash is required first, so the find below cannot miss. "a-b/c.d" passes,
    // "a/b/c" has two slashes, and "/b" fails later on its empty owner.
    if (name.size() > repository_reference_max_bytes || std::ranges::count(name, '/') != 1) {
        return false;
    }
    const auto slash = name.find('/');
    const std::string_view owner = name.substr(0, slash);
    const std::string_view repository = name.substr(slash + 1);
    return !owner.empty() && !repository.empty() && only_alnum_and(owner, "._-") && only_alnum_and(repository, "._-");
}

Result<Json> business_task_event(Json event) {
    // The object test must come first, as looking up a key on another kind of JSON value would
    // throw. On an object without tasks the lookup adds a null, which is no array and fails too.
    if (!event.is_object() || !event["tasks"].is_array()) {
        return fail(std::string(business_event_without_tasks));
    }
    if (!canonical(event)) {
        return fail(std::string(canonical_tasks_unconfirmed));
    }
    return event;
}

// Builds a new array holding description, featured and name alone, so other members of the file do
// not reach the page. One bad project fails the whole list.
Result<Json> portfolio_projects(std::string_view text) {
    const auto inventory = parse_json(text);
    if (!inventory) {
        return fail(std::string(invalid_portfolio));
    }
    const Json* projects = member(*inventory, "projects");
    if (projects == nullptr || !projects->is_array()) {
        return fail(std::string(portfolio_projects_unavailable));
    }
    if (!has_string(*inventory, "schema", portfolio_schema) || projects->empty() ||
        projects->size() > portfolio_max_projects) {
        return fail(std::string(invalid_portfolio));
    }
    Json out = Json::array();
    std::unordered_set<std::string> names;
    for (const Json& project : *projects) {
        const Json* name = member(project, "name");
        const Json* description = member(project, "description");
        const Json* featured = member(project, "featured");
        if (name == nullptr || !name->is_string() || !repository_reference(name->get_ref<const std::string&>())) {
            return fail(std::string(invalid_repository_reference));
        }
        if (description == nullptr || !description->is_string() ||
            scalar_count(description->get_ref<const std::string&>()) > repository_description_max_chars) {
            return fail(std::string(invalid_repository_description));
        }
        // insert reports false for a name already present. The comparison is exact, so names
        // differing only in case count as two.
        if (!names.insert(name->get<std::string>()).second) {
            return fail(std::string(portfolio_references_repeat));
        }
        out.push_back({{"description", *description},
                       {"featured", featured != nullptr && featured->is_boolean() && featured->get<bool>()},
                       {"name", *name}});
    }
    return out;
}

Answer business_tasks(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    net::Request request = broker.get(business_task_events_path, key.token);
    request.header("Accept", "text/event-stream");
    request.total_limit = business_tasks_limit;

    std::optional<std::string> event_text;
    LineStream stream;
    stream.line_limit = business_task_line_limit;
    stream.line_too_long = Message(std::string(business_event_too_long));
    stream.on_line = [&](std::string_view line) -> Result<net::Flow> {
        if (!is_data_line(line)) {
            return net::Flow::proceed;
        }
        // Skips the five characters of "data:". A space after the colon may stay, since JSON
        // allows leading whitespace.
        event_text = std::string(line.substr(5));
        return net::Flow::stop;  // only the first event is wanted
    };
    auto end = read_line_stream(broker, request, stream);
    switch (end.outcome) {
        // The stream ended by itself before any data line stopped it.
        case net::Outcome::complete:
            return fail(std::string(no_business_tasks));
        case net::Outcome::stopped:
            if (end.failure) {
                return fail(std::move(*end.failure));
            }
            // A stop without a failure comes from on_line, which has set event_text before
            // stopping, so it can be dereferenced below.
            break;
        case net::Outcome::no_reply:
        case net::Outcome::interrupted:
            return fail(std::string(business_feed_unavailable));
    }

    auto event = parse_json(*event_text);
    if (!event) {
        return fail(std::string(invalid_business_event));
    }
    // This stream is given no session key, so the check is made here, before the event is answered
    // to a page that may belong to another sign-in.
    if (auto same = still_current(broker, key.generation, connection_changed); !same) {
        return fail(std::move(same).error());
    }
    auto checked = business_task_event(std::move(*event));
    if (!checked) {
        return fail(std::move(checked).error());
    }
    return reply(*checked);
}

Answer business_reference(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    auto record = session_read(broker, key, business_reference_path, business_reference_limit,
                               {business_reference_unreachable, connection_changed, invalid_business_reference});
    if (!record) {
        return fail(std::move(record).error());
    }
    if (!record->is_object() || !has_string(*record, "schema", business_record_schema)) {
        return fail(std::string(unsupported_business_reference));
    }
    // Nothing published yet is a normal state and gives an empty list, not an error.
    if (has_string(*record, "state", "not-published")) {
        return reply(Json::array());
    }
    const Json* reference = member(*record, "reference");
    if (reference != nullptr && has_string(*reference, "schema", business_reference_schema)) {
        const Json* pages = member(*reference, "pages");
        if (pages != nullptr && pages->is_array()) {
            return reply(*pages);
        }
    }
    return fail(std::string(business_reference_unavailable));
}

Answer portfolio_inventory(CommandContext& context) {
    const auto folder = context.app.data_directory();
    if (!folder) {
        return fail(std::string(portfolio_storage_unavailable));
    }
    const std::filesystem::path path = *folder / portfolio_file_name;
    struct stat info {};
    // lstat describes a link itself, so a symbolic link fails the regular file test below. Looking
    // first also lets a missing file, an invalid one and an unreadable one each get their own
    // message; read_regular_file repeats the tests on the file it opens.
    if (::lstat(path.c_str(), &info) != 0) {
        return fail(std::string(portfolio_missing));
    }
    if (static_cast<std::uintmax_t>(info.st_size) > portfolio_max_bytes || !S_ISREG(info.st_mode)) {
        return fail(std::string(invalid_portfolio));
    }
    const auto text = read_regular_file(path, portfolio_max_bytes);
    if (!text) {
        return fail(std::string(portfolio_unreadable));
    }
    auto projects = portfolio_projects(*text);
    if (!projects) {
        return fail(std::move(projects).error());
    }
    return reply(*projects);
}

}  // namespace lumetra
