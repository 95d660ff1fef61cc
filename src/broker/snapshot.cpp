#include "broker/snapshot.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/id_set.h"
#include "broker/json_escape.h"
#include "broker/offline.h"
#include "broker/session_commands.h"
#include "common/json.h"

namespace lumetra {

namespace {

namespace dom = simdjson::dom;

constexpr std::string_view artifact_prefix = "/files/";

// Bytes allowed in an identifier that may carry a report, and in the report's file name.
constexpr auto identifier_bytes = [] {
    std::array<bool, 256> allowed{};
    for (int c = 0; c < 256; ++c) {
        allowed[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }
    return allowed;
}();

bool only_identifier_bytes(std::string_view text, bool dots) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!identifier_bytes[byte] && !(dots && byte == '.')) {
            return false;
        }
    }
    return true;
}

// The report path is kept only when it cannot name anything but a PDF of this very execution.
bool artifact_allowed(std::string_view id, std::string_view pdf) {
    if (!pdf.starts_with(artifact_prefix) || !pdf.substr(artifact_prefix.size()).starts_with(id) ||
        pdf.substr(artifact_prefix.size() + id.size()).substr(0, 1) != "/" || !only_identifier_bytes(id, false)) {
        return false;
    }
    const std::string_view file = pdf.substr(artifact_prefix.size() + id.size() + 1);
    return file.size() >= 4 && file.ends_with(".pdf") && !file.starts_with(".") &&
           file.find("..") == std::string_view::npos && only_identifier_bytes(file, true);
}

std::string_view string_of(dom::element value) {
    std::string_view text;
    return value.get(text) == simdjson::SUCCESS ? text : std::string_view();
}

std::string_view string_at(dom::element object, std::string_view key) {
    std::string_view text;
    return object.at_key(key).get(text) == simdjson::SUCCESS ? text : std::string_view();
}

// The members of one job that a record is made from, found in one pass over the job; a repeated member
// keeps its first value.
struct JobFields {
    std::string_view id, session_id, turn_id, account_id, title, status, pdf, report, description;
    std::optional<std::string_view> overview;
    std::vector<std::string_view>& categories;

    enum Slot {
        id_slot,
        session_slot,
        turn_slot,
        account_slot,
        title_slot,
        status_slot,
        pdf_slot,
        answer_slot,
        description_slot,
        commission_slot,
        categories_slot,
        slots
    };

    JobFields(dom::object job, std::vector<std::string_view>& category_store) : categories(category_store) {
        categories.clear();
        bool seen[slots] = {};
        for (dom::key_value_pair field : job) {
            const Slot slot = slot_of(field.key);
            if (slot == slots || std::exchange(seen[slot], true)) {
                continue;
            }
            switch (slot) {
                case id_slot:
                    id = string_of(field.value);
                    break;
                case session_slot:
                    session_id = string_of(field.value);
                    break;
                case turn_slot:
                    turn_id = string_of(field.value);
                    break;
                case account_slot:
                    account_id = string_of(field.value);
                    break;
                case title_slot:
                    title = string_of(field.value);
                    break;
                case status_slot:
                    status = string_of(field.value);
                    break;
                case pdf_slot:
                    pdf = string_of(field.value);
                    break;
                case answer_slot:
                    report = string_at(field.value, "text");
                    break;
                case description_slot:
                    description = string_of(field.value);
                    break;
                case commission_slot: {
                    std::string_view text;
                    if (field.value.at_key("overview").get(text) == simdjson::SUCCESS) {
                        overview = text;
                    }
                    break;
                }
                case categories_slot: {
                    dom::array list;
                    if (field.value.get(list) == simdjson::SUCCESS) {
                        for (dom::element category : list) {
                            std::string_view text;
                            if (category.get(text) == simdjson::SUCCESS) {
                                categories.push_back(text);
                            }
                        }
                    }
                    break;
                }
            case slots:
                    break;
            }
        }
    }

    // Sorted by length first, so that most keys are told apart without comparing their bytes.
    static Slot slot_of(std::string_view key) {
        switch (key.size()) {
            case 2:
                return key == "id" ? id_slot : slots;
            case 3:
                return key == "pdf" ? pdf_slot : slots;
            case 5:
                return key == "title" ? title_slot : slots;
            case 6:
                return key == "turnId"   ? turn_slot
                       : key == "status" ? status_slot
                       : key == "answer" ? answer_slot
                                         : slots;
            case 9:
                return key == "sessionId" ? session_slot : key == "accountId" ? account_slot : slots;
            case 10:
                return key == "categories" ? categories_slot : slots;
            case 11:
                return key == "description" ? description_slot : slots;
            case 18:
                return key == "originalCommission" ? commission_slot : slots;
            default:
                return slots;
        }
    }

    bool usable() const { return !id.empty() && !session_id.empty() && !turn_id.empty(); }

    // An overview that is a string wins even when empty.
    std::string_view question() const { return overview ? *overview : description; }
};

char* put(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

// A member whose value may be null: `key` is `,"name":` and the value follows.
char* put_optional(char* to, std::string_view key, std::optional<std::string_view> text) {
    to = put(to, key);
    if (!text) {
        return put(to, "null");
    }
    *to++ = '"';
    to = put_escaped(to, *text);
    *to++ = '"';
    return to;
}

// One object of the page's array, its members in the record's declared order (`Record` is an ExecutionText or an
// Execution). The record is written into room reserved for its longest escaped form, with no check per piece.
template <typename Record>
void write_record(std::string& out, const Record& r) {
    constexpr std::size_t keys = 160;
    std::size_t room = keys + escaped_room(r.id.size()) + escaped_room(r.session_id.size()) +
                       escaped_room(r.turn_id.size()) + escaped_room(r.account_id ? r.account_id->size() : 0) +
                       escaped_room(r.title.size()) + escaped_room(r.status.size()) + escaped_room(r.question.size()) +
                       escaped_room(r.report.size()) + escaped_room(r.artifact ? r.artifact->size() : 0);
    for (const auto& category : r.categories) {
        room += 3 + escaped_room(std::string_view(category).size());
    }
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        char* to = data + start;
        to = put(to, start > 1 ? ",{\"id\":\"" : "{\"id\":\"");
        to = put_escaped(to, r.id);
        to = put(to, "\",\"sessionId\":\"");
        to = put_escaped(to, r.session_id);
        to = put(to, "\",\"turnId\":\"");
        to = put_escaped(to, r.turn_id);
        *to++ = '"';
        to = put_optional(to, ",\"accountId\":", r.account_id);
        to = put(to, ",\"title\":\"");
        to = put_escaped(to, r.title);
        to = put(to, "\",\"status\":\"");
        to = put_escaped(to, r.status);
        to = put(to, "\",\"question\":\"");
        to = put_escaped(to, r.question);
        to = put(to, "\",\"categories\":[");
        bool first = true;
        for (const auto& category : r.categories) {
            to = put(to, first ? "\"" : ",\"");
            first = false;
            to = put_escaped(to, category);
            *to++ = '"';
        }
        to = put(to, "],\"report\":\"");
        to = put_escaped(to, r.report);
        *to++ = '"';
        to = put_optional(to, ",\"artifact\":", r.artifact);
        *to++ = '}';
        return static_cast<std::size_t>(to - data);
    });
}

// One pass over the parsed view's jobs: each usable job becomes a record and, with `with_page`, its object
// in the page's array, written from the view's own text.
Result<Snapshot> transform(dom::element view, std::size_t view_size, bool with_page) {
    dom::array jobs;
    if (view["jobs"].get(jobs) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_unsupported));
    }
    Snapshot result;
    ExecutionList& list = result.executions;
    std::string& page = result.page;
    list.reserve(jobs.size());
    const ExecutionList& records = list;  // read only: a writable access would cost the list its arena-only drop
    IdSet seen(jobs.size(), [&records](std::size_t at) { return std::string_view(records[at].id); });
    std::vector<std::string_view> categories;
    if (with_page) {
        // Each text is written no longer than the view spells it, so this is enough unless most jobs are
        // tiny; dropped members usually leave room for the keys added.
        page.reserve(view_size + 65536);
    }
    page.append("[");
    for (dom::element element : jobs) {
        dom::object job;
        if (element.get(job) != simdjson::SUCCESS) {
            continue;
        }
        const JobFields fields(job, categories);
        if (!fields.usable()) {
            continue;
        }
        const std::size_t id_hash = seen.prepare(fields.id);
        const ExecutionText text{
            .id = fields.id,
            .session_id = fields.session_id,
            .turn_id = fields.turn_id,
            .account_id = fields.account_id.empty() ? std::nullopt : std::optional(fields.account_id),
            .title = fields.title,
            .status = fields.status,
            .question = fields.question(),
            .categories = categories,
            .report = fields.report,
            .artifact = artifact_allowed(fields.id, fields.pdf) ? std::optional(fields.pdf) : std::nullopt,
        };
        list.append(text);
        if (with_page) {
            write_record(page, text);
        }
        // A repeated identifier fails the whole read, so what was written for this record does not matter.
        if (!seen.insert(fields.id, id_hash, list.size() - 1)) {
            return fail(std::string(snapshot_duplicate));
        }
    }
    page.append("]");
    return result;
}

// A number beyond 64 bits is valid JSON that the fast reader refuses (it reports it as a number error, like a
// malformed number). Such a rare view is read by the general reader, which keeps the number as a double, and
// written back for the fast one; no member read here is a number, so nothing the page sees changes.
Result<Snapshot> transform_wide_numbers(dom::parser& parser, const Buffer& view_json, bool with_page) {
    const auto general = parse_json(std::string_view(view_json.data(), view_json.size()));
    if (!general) {
        return fail(std::string(snapshot_invalid));
    }
    dom::element view;
    if (parser.parse(to_text(*general)).get(view) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_invalid));
    }
    return transform(view, view_json.size(), with_page);
}

Result<Snapshot> transform(const Buffer& view_json, bool with_page) {
    // One parser per thread: its buffers are reused by every later snapshot on that thread.
    thread_local dom::parser parser;
    dom::element view;
    // The buffer's own padding lets the parser read it in place; an empty one has no storage at all.
    const bool in_place = view_json.data() != nullptr;
    const auto parsed = in_place ? parser.parse(view_json.data(), view_json.size(), false) : parser.parse("", 0, true);
    const auto error = parsed.get(view);
    if (error == simdjson::NUMBER_ERROR) {
        return transform_wide_numbers(parser, view_json, with_page);
    }
    if (error != simdjson::SUCCESS) {
        return fail(std::string(snapshot_invalid));
    }
    return transform(view, view_json.size(), with_page);
}

// The view's reply body, under the snapshot's limit and messages.
Result<Buffer> view_body(const Broker& broker, std::string_view token) {
    net::Request request = broker.get(snapshot_path, token);
    request.header("Accept", "application/json");
    return broker.bytes(request, snapshot_limit, snapshot_unreachable);
}

}  // namespace

bool uuid_key(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok =
            (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<Snapshot> snapshot_from_view(const Buffer& view_json) {
    return transform(view_json, true);
}

Result<ExecutionList> executions_from_view(const Buffer& view_json) {
    auto read = transform(view_json, false);
    if (!read) {
        return fail(std::move(read).error());
    }
    return std::move(read->executions);
}

std::string to_json(const ExecutionList& list) {
    std::string out;
    out.append("[");
    for (const Execution& e : list) {
        write_record(out, e);
    }
    out.append("]");
    return out;
}

Result<ExecutionList> Broker::snapshot(std::string_view token) const {
    auto body = view_body(*this, token);
    if (!body) {
        return fail(std::move(body).error());
    }
    return executions_from_view(*body);
}

Answer snapshot(CommandContext& context) {
    Broker& broker = context.broker;
    if (context.adopted) {
        Reply adopted{to_json(*context.adopted)};
        keep_snapshot(context, context.key(), adopted.json);
        return adopted;
    }
    const SessionKey& key = context.key();
    // The page is written in the same pass that makes the list, not from the list afterwards.
    auto body = view_body(broker, key.token);
    if (!body) {
        return fail(std::move(body).error());
    }
    auto read = snapshot_from_view(*body);
    if (!read) {
        return fail(std::move(read).error());
    }
    // The list it replaces is freed after the lock is let go: tens of megabytes of records take milliseconds to
    // free, and the main thread takes this lock too.
    ExecutionList replaced;
    auto stored = broker.while_current(key, connection_changed, [&](Session& held) -> Result<void> {
        replaced = std::exchange(held.executions, std::move(read->executions));
        return {};
    });
    if (!stored) {
        return fail(std::move(stored).error());
    }
    keep_snapshot(context, key, read->page);
    return Reply{std::move(read->page)};
}

}  // namespace lumetra
