#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "broker/command.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

inline constexpr std::size_t marketplace_limit = 3'145'728;
inline constexpr std::size_t marketplace_max_offers = 100;
inline constexpr std::uint16_t disk_max_gb = 500;

inline constexpr std::string_view marketplace_unreachable = "Could not reach the Vast marketplace.";
inline constexpr std::string_view marketplace_reply_invalid = "Invalid Vast offer results.";
inline constexpr std::string_view marketplace_offers_missing = "Missing Vast offers.";

inline constexpr std::string_view lowest_hourly = "Lowest hourly";
inline constexpr std::string_view lowest_hourly_epyc = "Lowest hourly with EPYC 9000";
inline constexpr std::string_view fastest_download = "Fastest download";

// A single-GPU build the Governor runs on, as the marketplace names its cards.
struct VastGovernorGpu {
    std::string_view wire_name;
    std::span<const std::string_view> gpu_names;
    std::uint64_t min_gpu_ram_mb;
    std::uint16_t min_disk_gb;
};

// The profile of a wire name the command bridge has already accepted ("pro6000" or "rtx5090").
const VastGovernorGpu* vast_gpu(std::string_view wire_name);

// The disk message with the profile's own minimum.
std::string disk_choice_message(const VastGovernorGpu& gpu);

// The bundle search the marketplace receives.
Json vast_search_query(const VastGovernorGpu& gpu, std::uint16_t disk_gb, std::optional<double> hourly_limit);

// Re-checks every offer of a marketplace reply and picks the cheapest, the cheapest with an EPYC 9000
// processor and the fastest download: `disk`, `matches` and `picks`, or a message.
Result<Json> rank_vast_offers(const Json& reply, const VastGovernorGpu& gpu, std::uint16_t disk_gb,
                              std::optional<double> hourly_limit);

// The processor name holds "EPYC" and a model number of the 9000 series.
bool epyc_9000(std::string_view cpu_name);

Answer vast_shortlist(CommandContext& context);

}  // namespace lumetra
