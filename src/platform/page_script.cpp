/*
 * Copies the script left to right, replacing quoted names with JSON text; each slot tracks its
 * placeholder's next position, and the nearest is handled first.
 */
#include "platform/page_script.h"

#include <algorithm>

#include "common/text.h"

namespace lumetra::platform {

namespace {

struct Slot {
    std::string placeholder;
    std::string text;
    std::size_t next = std::string_view::npos;  // where it stands next, from the current position
    bool used = false;
};

}  // namespace

std::optional<std::string> fill_script(std::string_view script, const std::vector<ScriptValue>& values) {
    std::vector<Slot> slots;
    for (const ScriptValue& value : values) {
        if (value.value.is_string() && !is_valid_utf8(value.value.get_ref<const std::string&>())) {
            return std::nullopt;
        }
        Slot slot{"\"" + std::string(value.name) + "\"", to_text(value.value)};
        slot.next = script.find(slot.placeholder);
        slots.push_back(std::move(slot));
    }
    std::string filled;
    std::size_t from = 0;
    for (;;) {
        // npos is the largest size_t, so exhausted slots sort last; an empty `values` gives end().
        const auto first = std::ranges::min_element(slots, {}, &Slot::next);
        if (first == slots.end() || first->next == std::string_view::npos) {
            break;
        }
        filled.append(script.substr(from, first->next - from));
        filled.append(first->text);
        first->used = true;
        // For f("__A__") with value 1, the match at 2 spans 7 characters, so copying resumes at 9
        // and yields f(1).
        from = first->next + first->placeholder.size();
        for (Slot& slot : slots) {
            if (slot.next != std::string_view::npos && slot.next < from) {
                slot.next = script.find(slot.placeholder, from);
            }
        }
    }
    // A name listed twice also fails here: both slots tie at every position and min_element picks
    // the earlier, leaving the later unused.
    if (!std::ranges::all_of(slots, &Slot::used)) {
        return std::nullopt;
    }
    filled.append(script.substr(from));
    return filled;
}

}  // namespace lumetra::platform
