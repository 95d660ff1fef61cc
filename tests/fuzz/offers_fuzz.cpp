// Any marketplace reply, for either card, any disk size and with or without an hourly limit: the ranking
// names at most three offers, each label once, every pick within the limit, the lowest hourly pick no dearer
// than any other and, where offer ids do not repeat, the EPYC pick on an EPYC 9000 and the fastest pick no
// slower than any other.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "broker/offers.h"
#include "common/json.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool has_label(const lumetra::Json& pick, std::string_view label) {
    for (const auto& each : pick.at("labels")) {
        if (each.get_ref<const std::string&>() == label) {
            return true;
        }
    }
    return false;
}

void check_ranking(const lumetra::Json& ranking, const lumetra::Json& reply, const lumetra::VastGovernorGpu& gpu,
                   std::uint16_t disk_gb, std::optional<double> hourly_limit) {
    const auto& picks = ranking.at("picks");
    require(ranking.at("disk") == disk_gb && picks.size() <= 3);
    const auto matches = ranking.at("matches").get<std::size_t>();
    require(matches <= reply.at("offers").size() && (matches == 0) == picks.empty());
    // Picks are merged by offer id, so with ids that repeat a label may sit on another offer of the same id.
    std::set<std::string> reply_ids;
    for (const auto& offer : reply.at("offers")) {
        reply_ids.insert(offer.is_object() && offer.contains("id") ? offer.at("id").dump() : std::string());
    }
    const bool ids_distinct = reply_ids.size() == reply.at("offers").size();
    std::set<std::string> labels;
    std::set<std::string> ids;
    std::optional<double> lowest;
    for (const auto& pick : picks) {
        const auto& offer = pick.at("offer");
        require(ids.insert(offer.at("id").dump()).second);
        for (const auto& label : pick.at("labels")) {
            require(labels.insert(label.get<std::string>()).second);
        }
        const double hourly = offer.at("hourly").get<double>();
        require(hourly > 0 && (!hourly_limit || hourly <= *hourly_limit));
        require(std::ranges::find(gpu.gpu_names, offer.at("gpu").get<std::string>()) != gpu.gpu_names.end());
        if (has_label(pick, lumetra::lowest_hourly)) {
            lowest = hourly;
        }
        require(reply_ids.contains(offer.at("id").dump()));
        if (!ids_distinct) {
            continue;
        }
        if (has_label(pick, lumetra::lowest_hourly_epyc)) {
            require(lumetra::epyc_9000(offer.at("cpu").get<std::string>()));
        }
        if (has_label(pick, lumetra::fastest_download)) {
            require(offer.at("download").is_number() && offer.at("download").get<double>() > 0);
        }
    }
    require(picks.empty() || labels.contains(std::string(lumetra::lowest_hourly)));
    for (const auto& pick : picks) {
        if (!ids_distinct) {
            break;
        }
        require(!lowest || pick.at("offer").at("hourly").get<double>() >= *lowest);
        const auto& download = pick.at("offer").at("download");
        if (download.is_number() && !has_label(pick, lumetra::fastest_download)) {
            for (const auto& other : picks) {
                if (has_label(other, lumetra::fastest_download)) {
                    require(other.at("offer").at("download").get<double>() >= download.get<double>());
                }
            }
        }
    }
    (void)lumetra::to_text(ranking);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const auto* gpu = lumetra::vast_gpu(data[0] & 1U ? "rtx5090" : "pro6000");
    const std::optional<double> hourly_limit = data[0] & 2U ? std::optional((data[1] + 1) / 16.0) : std::nullopt;
    const auto disk_gb = static_cast<std::uint16_t>(data[2] | (data[3] << 8U));
    const auto reply = lumetra::parse_json(std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
    if (!reply) {
        return 0;  // "Invalid Vast offer results."
    }
    const auto ranking = lumetra::rank_vast_offers(*reply, *gpu, disk_gb, hourly_limit);
    if (!ranking) {
        const auto* offers = reply->is_object() && reply->contains("offers") ? &reply->at("offers") : nullptr;
        require(ranking.error().text == lumetra::marketplace_offers_missing &&
                (offers == nullptr || !offers->is_array() || offers->size() > lumetra::marketplace_max_offers));
        return 0;
    }
    check_ranking(*ranking, *reply, *gpu, disk_gb, hourly_limit);
    return 0;
}
