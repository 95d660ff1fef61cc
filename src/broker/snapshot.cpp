#include "broker/snapshot.h"

#include <simdjson.h>

#include <unordered_set>

#include "broker/application.h"
#include "broker/broker.h"
#include "common/text.h"

namespace lumetra {

namespace {

namespace dom = simdjson::dom;

constexpr std::string_view artifact_prefix = "/files/";

std::string_view string_member(dom::object job, std::string_view key) {
    std::string_view value;
    return job[key].get(value) == simdjson::SUCCESS ? value : std::string_view();
}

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

std::string question_of(dom::object job) {
    std::string_view overview;
    if (job.at_key("originalCommission").at_key("overview").get(overview) == simdjson::SUCCESS) {
        return std::string(overview);  // even when empty
    }
    return std::string(string_member(job, "description"));
}

std::vector<std::string> categories_of(dom::object job) {
    std::vector<std::string> out;
    dom::array categories;
    if (job["categories"].get(categories) != simdjson::SUCCESS) {
        return out;
    }
    for (dom::element element : categories) {
        std::string_view text;
        if (element.get(text) == simdjson::SUCCESS) {
            out.emplace_back(text);
        }
    }
    return out;
}

Result<std::vector<Execution>> executions(dom::element view) {
    dom::array jobs;
    if (view["jobs"].get(jobs) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_unsupported));
    }
    std::vector<Execution> list;
    list.reserve(jobs.size());
    std::unordered_set<std::string_view> seen;
    for (dom::element element : jobs) {
        dom::object job;
        if (element.get(job) != simdjson::SUCCESS) {
            continue;
        }
        const std::string_view id = string_member(job, "id");
        const std::string_view session_id = string_member(job, "sessionId");
        const std::string_view turn_id = string_member(job, "turnId");
        if (id.empty() || session_id.empty() || turn_id.empty()) {
            continue;
        }
        if (!seen.insert(id).second) {
            return fail(std::string(snapshot_duplicate));
        }
        Execution& record = list.emplace_back();
        record.id = id;
        record.session_id = session_id;
        record.turn_id = turn_id;
        if (std::string_view pdf = string_member(job, "pdf"); artifact_allowed(id, pdf)) {
            record.artifact = std::string(pdf);
        }
        if (std::string_view account = string_member(job, "accountId"); !account.empty()) {
            record.account_id = std::string(account);
        }
        record.title = string_member(job, "title");
        record.status = string_member(job, "status");
        record.question = question_of(job);
        record.categories = categories_of(job);
        std::string_view report;
        if (job.at_key("answer").at_key("text").get(report) == simdjson::SUCCESS) {
            record.report = report;
        }
    }
    return list;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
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
    out += '"';
}

void write_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        write_string(out, *text);
    } else {
        out += "null";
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

Result<std::vector<Execution>> executions_from_view(std::string_view view_json) {
    // One parser per thread: its buffers are reused by every later snapshot on that thread.
    thread_local dom::parser parser;
    dom::element view;
    if (parser.parse(view_json.data(), view_json.size(), true).get(view) != simdjson::SUCCESS) {
        return fail(std::string(snapshot_invalid));
    }
    return executions(view);
}

std::string to_json(const std::vector<Execution>& list) {
    std::string out;
    out.reserve(64 + list.size() * 256);
    out += '[';
    for (const Execution& e : list) {
        if (out.size() > 1) {
            out += ',';
        }
        out += "{\"id\":";
        write_string(out, e.id);
        out += ",\"sessionId\":";
        write_string(out, e.session_id);
        out += ",\"turnId\":";
        write_string(out, e.turn_id);
        out += ",\"accountId\":";
        write_optional(out, e.account_id);
        out += ",\"title\":";
        write_string(out, e.title);
        out += ",\"status\":";
        write_string(out, e.status);
        out += ",\"question\":";
        write_string(out, e.question);
        out += ",\"categories\":[";
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            write_string(out, e.categories[i]);
        }
        out += "],\"report\":";
        write_string(out, e.report);
        out += ",\"artifact\":";
        write_optional(out, e.artifact);
        out += '}';
    }
    out += ']';
    return out;
}

Result<std::vector<Execution>> Broker::snapshot(std::string_view token) const {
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
    auto adopted = context.app.sync_hosted_session(broker);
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
    held->executions = *list;
    return Reply{to_json(*list)};
}

}  // namespace lumetra
