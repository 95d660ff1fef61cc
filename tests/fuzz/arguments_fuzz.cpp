// Bridge argument decoding over any argument text: a decoded call answers every accessor with the value the
// page sent, a refused one names a key in the bridge's own words, and a plan under which a nested object
// repeated a member name is never accepted. The JSON reader itself writes back to the document it read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "broker/arguments.h"
#include "common/json.h"

namespace {

// Splits each fuzz input into two bytes of presence bits and the argument text, then decodes that
// text and judges the outcome against a second, separate parse of the same text. The parse comes
// first because its object is the reference for both outcomes. A refusal has to match a message
// built from one of the specs, while a decoded call is walked spec by spec through check_absent or
// check_value. A broken expectation ends in require, which aborts so that the fuzzer records the
// input.
constexpr std::string_view command = "fuzz";

// Presence is left out here and set per input on a copy of the table. The position of an entry is
// also its bit in the optional mask, so reordering entries changes what a saved input means.
constexpr lumetra::ArgSpec all_types[] = {
    {"s", lumetra::ArgType::string},      {"b", lumetra::ArgType::boolean},     {"n", lumetra::ArgType::u16},
    {"u", lumetra::ArgType::u64},         {"f", lumetra::ArgType::f64},         {"a", lumetra::ArgType::any},
    {"g", lumetra::ArgType::gpu_profile}, {"p", lumetra::ArgType::matrix_plan}, {"c", lumetra::ArgType::channel},
};
// The mask carries 16 bits, enough for these nine entries; an entry past the sixteenth would stay
// required for every input.
constexpr std::size_t spec_count = std::size(all_types);

class Quiet : public lumetra::Channel {
public:
    bool notify() override { return true; }
};

// Aborts by itself instead of using assert, so the checks still run in a build that defines
// NDEBUG.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The plan as the page wrote it, in either of its two forms.
void check_plan(const lumetra::MatrixPlan& plan, const lumetra::Json& given) {
    const lumetra::Json& stages = given.is_array() ? given.at(0) : given.at("stages");
    const lumetra::Json& parallel = given.is_array() ? given.at(1) : given.at("parallelEvidence");
    // The sizes are compared first, which keeps the index in the loop below within both lists.
    require(stages.size() == plan.stages.size() && parallel.get<bool>() == plan.parallel_evidence);
    for (std::size_t i = 0; i < plan.stages.size(); ++i) {
        require(stages.at(i).get_ref<const std::string&>() == plan.stages[i]);
    }
}

void check_value(const lumetra::Arguments& arguments, const lumetra::ArgSpec& spec, const lumetra::Json& given) {
    const std::string_view key = spec.key;
    switch (spec.type) {
        case lumetra::ArgType::string:
            require(arguments.string(key) == given.get_ref<const std::string&>());
            require(arguments.optional_string(key) == given.get_ref<const std::string&>());
            break;
        case lumetra::ArgType::boolean:
            require(arguments.boolean(key) == given.get<bool>());
            break;
        case lumetra::ArgType::u16:
            // The page's number is read at 64 bits so that a narrowed result shows: 65537 cut to
            // 16 bits would be 1, and the comparison would fail.
            require(arguments.u16(key) == given.get<std::uint64_t>());
            break;
        case lumetra::ArgType::u64:
            require(arguments.u64(key) == given.get<std::uint64_t>());
            break;
        case lumetra::ArgType::f64:
            require(arguments.f64(key) == given.get<double>());
            break;
        case lumetra::ArgType::any:
            // The pointer is tested before it is followed. A JSON null sent for this type also
            // arrives here and has to come back as a null value, not as a null pointer.
            require(arguments.any(key) != nullptr && *arguments.any(key) == given);
            break;
        case lumetra::ArgType::gpu_profile: {
            // A profile is read back through the string accessor, and the check is membership in
            // the list of known profiles.
            const auto& name = arguments.string(key);
            require(std::ranges::find(lumetra::gpu_profiles, name) != std::end(lumetra::gpu_profiles));
            break;
        }
        case lumetra::ArgType::matrix_plan:
            check_plan(*arguments.matrix_plan(key), given);
            break;
        case lumetra::ArgType::channel:
            require(arguments.channel(key) != nullptr);
            break;
    }
}

void check_absent(const lumetra::Arguments& arguments, std::string_view key) {
    require(!arguments.optional_string(key) && !arguments.u16(key) && !arguments.u64(key) && !arguments.f64(key) &&
            arguments.any(key) == nullptr && !arguments.matrix_plan(key) && arguments.channel(key) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Two bytes say which keys are optional.
    const unsigned optional_mask = data[0] | (static_cast<unsigned>(data[1]) << 8U);
    lumetra::ArgSpec specs[spec_count];
    for (std::size_t i = 0; i < spec_count; ++i) {
        specs[i] = all_types[i];
        specs[i].presence = (optional_mask >> i) & 1U ? lumetra::Presence::optional : lumetra::Presence::required;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto parsed = lumetra::parse_json_noting_repeats(text);
    if (parsed) {
        // Writing the value out and reading it again must give an equal value, whatever its kind,
        // before decoding is tried.
        const auto again = lumetra::parse_json(lumetra::to_text(parsed->value));
        require(again && *again == parsed->value);
    }
    const lumetra::Json empty = lumetra::Json::object();
    // Text that fails to parse, or parses to something other than an object, is treated as an
    // object without members, so every key counts as absent below.
    const lumetra::Json& given = parsed && parsed->value.is_object() ? parsed->value : empty;

    // Even ids open and odd ids yield null, so the input itself picks between a working channel
    // and a failed one. A decoded call that kept the null would fail in check_value.
    const auto open_channel = [](std::uint64_t id) -> std::shared_ptr<lumetra::Channel> {
        return id % 2 == 0 ? std::make_shared<Quiet>() : nullptr;
    };
    const auto decoded = lumetra::Arguments::decode(command, specs, text, open_channel);
    if (!decoded) {
        const std::string& message = decoded.error().text;
        bool named = false;
        for (const auto& spec : specs) {
            // A member holding null counts as present here, so refusing a required "s" sent as
            // null must use the invalid message, not the missing one.
            const bool present = given.contains(std::string(spec.key));
            if (message == lumetra::missing_argument(command, spec.key)) {
                require(!present && spec.presence == lumetra::Presence::required);
                named = true;
            } else if (message == lumetra::invalid_argument(command, spec.key)) {
                require(present);
                named = true;
            }
        }
        require(named);
        return 0;
    }
    for (const auto& spec : specs) {
        const std::string key(spec.key);
        const auto found = given.find(key);
        // A null is a value left out, except for a value of any kind.
        if (found == given.end() || (found->is_null() && spec.type != lumetra::ArgType::any)) {
            // Accepting a call whose text was no object therefore demands that all nine keys were
            // optional.
            require(spec.presence == lumetra::Presence::optional);
            check_absent(*decoded, key);
            continue;
        }
        if (spec.type == lumetra::ArgType::matrix_plan) {
            // Reading parsed is sound here: a key was found, so given refers to the parsed value
            // and not to the empty object.
            require(!parsed->repeats_under.contains(key));
        }
        check_value(*decoded, spec, *found);
    }
    return 0;
}
