// Any reply body either fails with one of the snapshot's messages or gives records whose page form is valid
// JSON with one object per record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "broker/snapshot.h"
#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto list = lumetra::executions_from_view(body);
    if (!list) {
        const auto& message = list.error().text;
        if (message != lumetra::snapshot_invalid && message != lumetra::snapshot_unsupported &&
            message != lumetra::snapshot_duplicate) {
            std::abort();
        }
        return 0;
    }
    const auto page = lumetra::parse_json(lumetra::to_json(*list));
    if (!page || !page->is_array() || page->size() != list->size()) {
        std::abort();
    }
    for (const auto& record : *list) {
        if (record.id.empty() || record.session_id.empty() || record.turn_id.empty()) {
            std::abort();
        }
    }
    return 0;
}
