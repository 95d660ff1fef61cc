/*
 * Turns JSON text into a tree and offers small lookups and a writer for it. The parser calls the
 * builder once per token; each value is placed in the innermost open container, and a callback
 * that returns false ends the parse, which callers see as an empty optional. Both parse functions
 * share this path, so the depth limit holds for both.
 */
#include "common/json.h"

#include <vector>

namespace lumetra {

namespace {

// Builds the document itself so that nesting depth is bounded and repeated member names can be noticed.
class Builder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::set<std::string> repeats_under;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Repeats are noted only below the top level: {"a":{"b":1,"b":2}} records "a", while
    // {"a":1,"a":2} records nothing. The test works because earlier members are already stored
    // when the next name arrives.
    bool key(string_t& name) override {
        Json& object = *stack_.back();
        if (stack_.size() > 1 && object.contains(name)) {
            repeats_under.insert(top_key_);
        }
        if (stack_.size() == 1) {
            top_key_ = name;
        }
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Open containers, outermost first, as pointers into root. They stay valid because only the
    // innermost one gains elements, so an array never reallocates while a child of it is open.
    std::vector<Json*> stack_;
    std::string key_;
    std::string top_key_;

    Json* place(Json&& value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);  // a repeated name keeps the last value, as JSON readers commonly do
        return &slot;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        // Checked before pushing, so 512 nested containers are accepted and the 513th fails the
        // parse.
        if (stack_.size() >= max_json_depth) {
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

}  // namespace

std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text) {
    Builder builder;
    // The true makes text after the document an error; the false rejects comments.
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true, false)) {
        return std::nullopt;
    }
    return ParsedJson{std::move(builder.root), std::move(builder.repeats_under)};
}

std::optional<Json> parse_json(std::string_view text) {
    auto parsed = parse_json_noting_repeats(text);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->value);
}

// The pointer refers into the object and lives no longer than that member.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool has_string(const Json& object, const char* key, std::string_view expected) {
    // The type test must come first, since get_ref throws on a value of another type.
    const Json* found = member(object, key);
    return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == expected;
}

std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumetra
