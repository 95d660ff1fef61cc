#include "broker/snapshot.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/session_commands.h"
#include "common/json.h"
#include "common/text.h"

namespace lumetra {

namespace {

namespace dom = simdjson::dom;

constexpr std::string_view artifact_prefix = "/files/";

// The report path is kept only when it cannot name anything but a PDF of this very execution.
bool artifact_allowed(std::string_view id, std::string_view pdf) {
    if (!only_alnum_and(id, "-_")) {
        return false;
    }
    if (!pdf.starts_with(artifact_prefix) || !pdf.substr(artifact_prefix.size()).starts_with(id) ||
        pdf.substr(artifact_prefix.size() + id.size()).substr(0, 1) != "/") {
        return false;
    }
    const std::string_view file = pdf.substr(artifact_prefix.size() + id.size() + 1);
    return file.size() >= 4 && file.ends_with(".pdf") && !file.starts_with(".") &&
           file.find("..") == std::string_view::npos && only_alnum_and(file, "-._");
}

std::string_view string_of(dom::element value) {
    std::string_view text;
    return value.get(text) == simdjson::SUCCESS ? text : std::string_view();
}

std::string_view string_at(dom::element object, std::string_view key) {
    std::string_view text;
    return object.at_key(key).get(text) == simdjson::SUCCESS ? text : std::string_view();
}

// The members of one job that a record is made from, found in one pass over the job.
struct JobFields {
    std::string_view id, session_id, turn_id, account_id, title, status, pdf, report;
    dom::element description, commission, categories;
    bool has_description = false, has_commission = false, has_categories = false;

    explicit JobFields(dom::object job) {
        // A repeated member keeps its first value.
        bool seen[11] = {};
        for (dom::key_value_pair field : job) {
            const std::string_view key = field.key;
            auto first = [&](int slot) { return !std::exchange(seen[slot], true); };
            if (key == "id" && first(0)) {
                id = string_of(field.value);
            } else if (key == "sessionId" && first(1)) {
                session_id = string_of(field.value);
            } else if (key == "turnId" && first(2)) {
                turn_id = string_of(field.value);
            } else if (key == "accountId" && first(3)) {
                account_id = string_of(field.value);
            } else if (key == "title" && first(4)) {
                title = string_of(field.value);
            } else if (key == "status" && first(5)) {
                status = string_of(field.value);
            } else if (key == "pdf" && first(6)) {
                pdf = string_of(field.value);
            } else if (key == "answer" && first(7)) {
                report = string_at(field.value, "text");
            } else if (key == "description" && first(8)) {
                description = field.value;
                has_description = true;
            } else if (key == "originalCommission" && first(9)) {
                commission = field.value;
                has_commission = true;
            } else if (key == "categories" && first(10)) {
                categories = field.value;
                has_categories = true;
            }
        }
    }

    std::string_view question() const {
        std::string_view overview;
        if (has_commission && commission.at_key("overview").get(overview) == simdjson::SUCCESS) {
            return overview;  // even when empty
        }
        return has_description ? string_of(description) : std::string_view();
    }
};

Result<ExecutionList> executions(dom::element view) {
    dom::array jobs;
    if (view["jobs"].get(jobs) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_unsupported));
    }
    ExecutionList list;
    list.reserve(jobs.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(jobs.size());
    for (dom::element element : jobs) {
        dom::object job;
        if (element.get(job) != simdjson::SUCCESS) {
            continue;
        }
        const JobFields fields(job);
        if (fields.id.empty() || fields.session_id.empty() || fields.turn_id.empty()) {
            continue;
        }
        if (!seen.insert(fields.id).second) {
            return fail(std::string(snapshot_duplicate));
        }
        Execution& record = list.add();
        record.id = fields.id;
        record.session_id = fields.session_id;
        record.turn_id = fields.turn_id;
        if (artifact_allowed(fields.id, fields.pdf)) {
            record.artifact.emplace(fields.pdf, record.id.get_allocator());
        }
        if (!fields.account_id.empty()) {
            record.account_id.emplace(fields.account_id, record.id.get_allocator());
        }
        record.title = fields.title;
        record.status = fields.status;
        record.question = fields.question();
        dom::array categories;
        if (fields.has_categories && fields.categories.get(categories) == simdjson::SUCCESS) {
            record.categories.reserve(categories.size());
            for (dom::element category : categories) {
                std::string_view text;
                if (category.get(text) == simdjson::SUCCESS) {
                    record.categories.emplace_back(text);
                }
            }
        }
        record.report = fields.report;
    }
    return list;
}

// True when any of the eight bytes is below 0x20, a quotation mark or a backslash.
bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool control = ((word - ones * 0x20) & ~word & highs) != 0;
    return control || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

// The text of a string value, escaped; the caller writes the quotation marks with its neighbouring keys.
void write_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.substr(run));
}

// A member whose value may be null: `key` is `,"name":` and the value follows.
void write_optional(std::string& out, std::string_view key, const std::optional<std::pmr::string>& text) {
    out.append(key);
    if (text) {
        out.append("\"", 1);
        write_escaped(out, *text);
        out.append("\"", 1);
    } else {
        out.append("null");
    }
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

// A number beyond 64 bits is valid JSON that the fast reader refuses (it reports it as a number error, like a
// malformed number). Such a rare view is read by the general
// reader, which keeps the number as a double, and written back for the fast one; no member read here is a
// number, so nothing the page sees changes.
Result<ExecutionList> executions_from_wide_numbers(dom::parser& parser, const Buffer& view_json) {
    const auto general = parse_json(std::string_view(view_json.data(), view_json.size()));
    if (!general) {
        return fail(std::string(snapshot_invalid));
    }
    dom::element view;
    if (parser.parse(to_text(*general)).get(view) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_invalid));
    }
    return executions(view);
}

Result<ExecutionList> executions_from_view(const Buffer& view_json) {
    // One parser per thread: its buffers are reused by every later snapshot on that thread.
    thread_local dom::parser parser;
    dom::element view;
    // The buffer's own padding lets the parser read it in place; an empty one has no storage at all.
    const bool in_place = view_json.data() != nullptr;
    const auto parsed = in_place ? parser.parse(view_json.data(), view_json.size(), false) : parser.parse("", 0, true);
    const auto error = parsed.get(view);
    if (error == simdjson::NUMBER_ERROR) {
        return executions_from_wide_numbers(parser, view_json);
    }
    if (error != simdjson::SUCCESS) {
        return fail(std::string(snapshot_invalid));
    }
    return executions(view);
}

std::string to_json(const ExecutionList& list) {
    // Room for the keys and the unescaped text, so the output is allocated once in the usual case.
    std::size_t estimate = 2;
    for (const Execution& e : list) {
        estimate += 160 + e.id.size() + e.session_id.size() + e.turn_id.size() +
                    (e.account_id ? e.account_id->size() : 0) + e.title.size() + e.status.size() + e.question.size() +
                    e.report.size() + (e.artifact ? e.artifact->size() : 0);
        for (const auto& category : e.categories) {
            estimate += category.size() + 3;
        }
    }
    std::string out;
    out.reserve(estimate);
    out.append("[");
    for (const Execution& e : list) {
        out.append(out.size() > 1 ? ",{\"id\":\"" : "{\"id\":\"");
        write_escaped(out, e.id);
        out.append("\",\"sessionId\":\"");
        write_escaped(out, e.session_id);
        out.append("\",\"turnId\":\"");
        write_escaped(out, e.turn_id);
        out.append("\"");
        write_optional(out, ",\"accountId\":", e.account_id);
        out.append(",\"title\":\"");
        write_escaped(out, e.title);
        out.append("\",\"status\":\"");
        write_escaped(out, e.status);
        out.append("\",\"question\":\"");
        write_escaped(out, e.question);
        out.append("\",\"categories\":[");
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            out.append(i > 0 ? ",\"" : "\"");
            write_escaped(out, e.categories[i]);
            out.append("\"");
        }
        out.append("],\"report\":\"");
        write_escaped(out, e.report);
        out.append("\"");
        write_optional(out, ",\"artifact\":", e.artifact);
        out.append("}");
    }
    out.append("]");
    return out;
}

Result<ExecutionList> Broker::snapshot(std::string_view token) const {
    net::Request request = get(snapshot_path, token);
    request.header("Accept", "application/json");
    auto body = bytes(request, snapshot_limit, snapshot_unreachable);
    if (!body) {
        return fail(std::move(body).error());
    }
    return executions_from_view(*body);
}

Answer snapshot(CommandContext& context) {
    Broker& broker = context.broker;
    auto adopted = sync_hosted_session(context.app, broker);
    if (!adopted) {
        return fail(std::move(adopted).error());
    }
    if (*adopted) {
        return Reply{to_json(**adopted)};
    }
    auto key = broker.current();
    if (!key) {
        return fail(std::move(key).error());
    }
    auto list = broker.snapshot(key->token);
    if (!list) {
        return fail(std::move(list).error());
    }
    auto held = broker.session.lock();
    if (held.poisoned()) {
        return fail(std::string(connection_state_unavailable));
    }
    if (held->generation != key->generation) {
        return fail(std::string(connection_changed));
    }
    Reply page{to_json(*list)};
    held->executions = std::move(*list);
    return page;
}

}  // namespace lumetra
