#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace lumetra {

// The identifiers of the records of a list, each noted by its record's position, for finding a repeated one
// while the list is built. Open addressing over a table at most three quarters full: each slot holds the
// identifier's hash and its record's position, so a probe reads a record only when the hashes agree, and the
// table stays small enough to live in cache.
class IdSet {
public:
    // The identifier of the record at a position; asked only when two hashes agree, and on growth.
    using IdAt = std::function<std::string_view(std::size_t position)>;

    // Sized for `count` identifiers; more make it grow.
    IdSet(std::size_t count, IdAt id_at);

    // The hash of an identifier; fetching its slot early hides the cache miss behind the record's writing.
    std::size_t prepare(std::string_view id) const {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
        return hash;
    }

    // Notes `id`, whose hash is `hash`, as the identifier of the record at `position`; false when an earlier
    // record has the same one.
    bool insert(std::string_view id, std::size_t hash, std::size_t position) {
        const auto tag = static_cast<std::uint32_t>(hash >> 32) | 1;  // never 0, which marks a free slot
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.tag == 0) {
                slot = {tag, static_cast<std::uint32_t>(position)};
                if (++used_ * 4 > slots_.size() * 3) {
                    grow();
                }
                return true;
            }
            if (slot.tag == tag && id_at_(slot.position) == id) {
                return false;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = 0;
    };

    void grow();

    IdAt id_at_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace lumetra
