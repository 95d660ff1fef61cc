/*
 * Checks the JSON arguments of one command against its list of specs and keeps them for typed
 * reading. `decode` walks the specs rather than the input, so members that no spec names are
 * ignored and the first failing spec decides the error. Plain values stay as JSON in `values_`,
 * while matrix plans and channels are converted during the check and kept in maps of their own.
 * The accessors rely on those checks without repeating them, so each must be called for a key
 * declared with the matching type.
 */
#include "broker/arguments.h"

#include <algorithm>
#include <limits>

namespace lumetra {

namespace {

// An integer may be held as signed although its value is not negative, so both forms count. A
// floating-point 3.0 is refused even though it is whole.
bool is_non_negative_integer(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// A single stage that is not a string rejects the whole plan; an empty list of stages is accepted.
std::optional<MatrixPlan> plan_from(const Json& stages, const Json& parallel) {
    if (!stages.is_array() || !parallel.is_boolean()) {
        return std::nullopt;
    }
    MatrixPlan plan;
    for (const Json& stage : stages) {
        if (!stage.is_string()) {
            return std::nullopt;
        }
        plan.stages.push_back(stage.get<std::string>());
    }
    plan.parallel_evidence = parallel.get<bool>();
    return plan;
}

// The plan is an object with both members (others ignored), or the same two values as a pair.
std::optional<MatrixPlan> decode_plan(const Json& v) {
    if (v.is_array()) {
        return v.size() == 2 ? plan_from(v[0], v[1]) : std::nullopt;
    }
    // Both members must be known to exist before the reads below, because `[]` on a const object
    // requires the key to be present.
    if (!v.is_object() || !v.contains("stages") || !v.contains("parallelEvidence")) {
        return std::nullopt;
    }
    return plan_from(v["stages"], v["parallelEvidence"]);
}

bool type_matches(ArgType type, const Json& v) {
    switch (type) {
        case ArgType::string:
            return v.is_string();
        case ArgType::boolean:
            return v.is_boolean();
        case ArgType::u16:
            // The comparison is made at 64 bits, before any narrowing: 65535 passes, and 65536 is
            // refused instead of wrapping to 0.
            return is_non_negative_integer(v) && v.get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max();
        case ArgType::u64:
            return is_non_negative_integer(v);
        case ArgType::f64:
            return v.is_number();
        case ArgType::any:
            return true;
        case ArgType::gpu_profile:
            return v.is_string() &&
                   std::ranges::find(gpu_profiles, v.get_ref<const std::string&>()) != std::end(gpu_profiles);
        case ArgType::matrix_plan:
        case ArgType::channel:
            return true;  // checked with their own decoders
    }
    return false;
}

}  // namespace

std::string missing_argument(std::string_view command, std::string_view key) {
    return "Command \"" + std::string(command) + "\" is missing the argument \"" + std::string(key) + "\".";
}

std::string invalid_argument(std::string_view command, std::string_view key) {
    return "Command \"" + std::string(command) + "\" received an invalid argument \"" + std::string(key) + "\".";
}

Result<Arguments> Arguments::decode(std::string_view command, std::span<const ArgSpec> specs,
                                    std::string_view arguments_json, const ChannelOpener& open_channel) {
    Arguments out;
    // A command without specs never has its JSON parsed, so even malformed text is accepted for
    // it.
    if (specs.empty()) {
        return out;
    }
    auto parsed = parse_json_noting_repeats(arguments_json);
    const Json empty = Json::object();
    // Text that does not parse, or is not an object, counts as an object without members. It then
    // fails only if an argument is required, and is reported as missing.
    const Json& given = parsed && parsed->value.is_object() ? parsed->value : empty;

    for (const ArgSpec& spec : specs) {
        const std::string key(spec.key);
        const auto found = given.find(key);
        // For every other type a null stands for a value left out.
        if (found == given.end() || (found->is_null() && spec.type != ArgType::any)) {
            // For a required argument, an absent key is reported as missing and a null as invalid.
            // For an optional one both are skipped, and its accessor later finds nothing.
            if (spec.presence == Presence::required) {
                return fail(found == given.end() ? missing_argument(command, key) : invalid_argument(command, key));
            }
            continue;
        }
        const Json& value = *found;
        if (!type_matches(spec.type, value)) {
            return fail(invalid_argument(command, key));
        }
        if (spec.type == ArgType::matrix_plan) {
            // `parsed` holds a value here, since an argument was found in it. A plan whose key is
            // listed in `repeats_under` is refused before its content is looked at.
            auto plan = parsed->repeats_under.contains(key) ? std::nullopt : decode_plan(value);
            if (!plan) {
                return fail(invalid_argument(command, key));
            }
            out.plans_.emplace(key, std::move(*plan));
            continue;
        }
        if (spec.type == ArgType::channel) {
            // A value that is not an object, a missing or negative identifier, an unset opener and
            // an opener that returns null all leave `channel` empty and end in the same error.
            const auto id = value.is_object() ? value.find(channel_member) : value.end();
            std::shared_ptr<Channel> channel;
            if (id != value.end() && is_non_negative_integer(*id) && open_channel) {
                channel = open_channel(id->get<std::uint64_t>());
            }
            if (!channel) {
                return fail(invalid_argument(command, key));
            }
            out.channels_.emplace(key, std::move(channel));
            continue;
        }
        out.values_[key] = value;
    }
    return out;
}

// `at` throws for an absent key, so this is for arguments known to be present. The reference
// points into `values_` and lives no longer than this object.
const std::string& Arguments::string(std::string_view key) const {
    return values_.at(std::string(key)).get_ref<const std::string&>();
}

std::optional<std::string> Arguments::optional_string(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    return found == values_.end() ? std::nullopt : std::optional(found->get<std::string>());
}

bool Arguments::boolean(std::string_view key) const {
    return values_.at(std::string(key)).get<bool>();
}

// The range check in `decode` is what keeps this narrowing from losing bits.
std::optional<std::uint16_t> Arguments::u16(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    return found == values_.end() ? std::nullopt : std::optional(found->get<std::uint16_t>());
}

std::optional<std::uint64_t> Arguments::u64(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    return found == values_.end() ? std::nullopt : std::optional(found->get<std::uint64_t>());
}

std::optional<double> Arguments::f64(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    return found == values_.end() ? std::nullopt : std::optional(found->get<double>());
}

// The pointer leads into `values_`, so it must not outlive this object.
const Json* Arguments::any(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    return found == values_.end() ? nullptr : &*found;
}

std::optional<MatrixPlan> Arguments::matrix_plan(std::string_view key) const {
    const auto found = plans_.find(key);
    return found == plans_.end() ? std::nullopt : std::optional(found->second);
}

std::shared_ptr<Channel> Arguments::channel(std::string_view key) const {
    const auto found = channels_.find(key);
    return found == channels_.end() ? nullptr : found->second;
}

}  // namespace lumetra
