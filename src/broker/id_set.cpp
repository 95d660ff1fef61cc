/*
 * Sizes the identifier table and rebuilds it at double size when it fills up.
 */
#include "broker/id_set.h"

#include <utility>

namespace lumetra {

IdSet::IdSet(std::size_t count, IdAt id_at) : id_at_(std::move(id_at)) {
    std::size_t size = 16;
    // Keeps `count` identifiers within three quarters: 12 fit in 16 slots, 13 need 32.
    while (size * 3 < count * 4) {
        size *= 2;
    }
    slots_.assign(size, Slot{});
}

void IdSet::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
        if (slot.tag != 0) {
            // A slot keeps only part of the hash, so the identifier is fetched and hashed again.
            const std::string_view id = id_at_(slot.position);
            insert(id, std::hash<std::string_view>{}(id), slot.position);
        }
    }
}

}  // namespace lumetra
