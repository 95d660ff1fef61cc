/*
 * Finds GPU rental offers on the marketplace and cuts them down to at most three picks.
 * vast_shortlist checks the disk size and price limit, posts the query and passes the parsed reply
 * to rank_vast_offers. That function tests each offer again by itself, sorts the rest by price,
 * and picks the cheapest, the cheapest with a matching EPYC processor, and the fastest download.
 * The query and the local test share the same constants and have to be changed together.
 */
#include "broker/offers.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <stdexcept>
#include <vector>

#include "broker/broker.h"
#include "broker/governor.h"

namespace lumetra {

namespace {

// Both the query and fits compare these names exactly, so an offer under another spelling is
// dropped.
constexpr std::string_view pro6000_names[] = {"RTX PRO 6000 WS", "RTX PRO 6000 S",
                                              "RTX PRO 6000 Blackwell Workstation Edition",
                                              "RTX PRO 6000 Blackwell Server Edition"};
constexpr std::string_view rtx5090_names[] = {"RTX 5090"};

// The numbers are the least GPU memory in MB and the least disk in GB: 90,000 and 100 for
// "pro6000", 30,000 and 50 for "rtx5090".
constexpr VastGovernorGpu vast_gpus[] = {
    {"pro6000", pro6000_names, 90'000, 100},
    {"rtx5090", rtx5090_names, 30'000, 50},
};

constexpr double min_cuda = 13.2;
constexpr double min_reliability = 0.98;
constexpr double max_transfer_cost_per_gb = 0.01;
constexpr std::string_view us_location = "US";
constexpr std::string_view us_suffix = ", US";
constexpr std::string_view cpu_unreported = "CPU unreported";

// Holds the sort keys next to a pointer into the parsed reply, so the reply must outlive it. A
// download of 0 means that no usable speed was reported.
struct Ranked {
    double hourly;
    double download;
    bool epyc;
    const Json* source;  // the marketplace's offer; shortlisted only if it is picked
};

// Takes integers as well as fractions; a missing key or another type, such as a number in quotes,
// gives nullopt.
std::optional<double> number(const Json& offer, const char* key) {
    const Json* value = member(offer, key);
    return value != nullptr && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

// The minimum itself passes, and a missing value fails.
bool at_least(const Json& offer, const char* key, double minimum) {
    const auto value = number(offer, key);
    return value && *value >= minimum;
}

// Free transfer passes, but a negative or missing cost does not, so the price per TB can be worked
// out later without another test.
bool transfer_cost(const Json& offer, const char* key) {
    const auto value = number(offer, key);
    return value && *value >= 0 && *value <= max_transfer_cost_per_gb;
}

// An integer written without a fraction; negative values give nullopt.
std::optional<std::uint64_t> whole(const Json& offer, const char* key) {
    const Json* value = member(offer, key);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // Asked first so that values above the signed 64-bit range are kept rather than converted
    // through int64_t.
    if (value->is_number_unsigned()) {
        return value->get<std::uint64_t>();
    }
    const auto signed_value = value->get<std::int64_t>();
    return signed_value < 0 ? std::nullopt : std::optional(static_cast<std::uint64_t>(signed_value));
}

// Only a real JSON boolean counts; 1 or "true" fails for either expected value.
bool is_bool(const Json& offer, const char* key, bool expected) {
    const Json* value = member(offer, key);
    return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

// Accepts "US" alone or a place that ends in it, such as "Texas, US"; "Texas, USA" fails.
bool in_us(const Json& offer) {
    const Json* value = member(offer, "geolocation");
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    const std::string& location = value->get_ref<const std::string&>();
    return location == us_location || (location.size() >= us_suffix.size() && location.ends_with(us_suffix));
}

// Repeats the query's conditions on what came back and adds some of its own, such as a positive
// price and identifier. ranked and shortlisted read fields without checking them again, so a
// condition removed here can make them fail.
bool fits(const Json& offer, const VastGovernorGpu& gpu, std::uint16_t disk_gb, std::optional<double> hourly_limit) {
    if (!offer.is_object()) {
        return false;
    }
    const Json* name = member(offer, "gpu_name");
    const auto hourly = number(offer, "dph_total");
    const auto ram = whole(offer, "gpu_ram");
    const auto gpus = whole(offer, "num_gpus");
    const auto id = whole(offer, "id");
    // The order matters: each pointer or optional is tested before the term that dereferences it.
    return name != nullptr && name->is_string() &&
           std::ranges::find(gpu.gpu_names, name->get_ref<const std::string&>()) != gpu.gpu_names.end() &&
           in_us(offer) && transfer_cost(offer, "inet_down_cost") && transfer_cost(offer, "inet_up_cost") && hourly &&
           *hourly > 0 && (!hourly_limit || *hourly <= *hourly_limit) && ram && *ram >= gpu.min_gpu_ram_mb && gpus &&
           *gpus == 1 && has_string(offer, "verification", "verified") && is_bool(offer, "rentable", true) &&
           is_bool(offer, "rented", false) && at_least(offer, "disk_space", disk_gb) &&
           at_least(offer, "cuda_max_good", min_cuda) && at_least(offer, "reliability2", min_reliability) && id &&
           *id > 0;
}

std::string cpu_of(const Json& offer) {
    const Json* cpu = member(offer, "cpu_name");
    return cpu != nullptr && cpu->is_string() ? cpu->get<std::string>() : std::string(cpu_unreported);
}

// Call only for an offer that passed fits, because the price is dereferenced untested. A missing,
// zero or negative download becomes 0.
Ranked ranked(const Json& offer) {
    const auto download = number(offer, "inet_down");
    return {.hourly = *number(offer, "dph_total"),
            .download = download && *download > 0 ? *download : 0.0,
            .epyc = epyc_9000(cpu_of(offer)),
            .source = &offer};
}

// at() throws on a missing key; fits has already required the ones read here. Costs go from per GB
// to per TB, so the highest accepted 0.01 is shown as 10. An unknown download is written as null
// rather than 0.
Json shortlisted(const Ranked& ranked) {
    const Json& offer = *ranked.source;
    return {{"id", offer.at("id")},
            {"gpu", offer.at("gpu_name")},
            {"location", offer.at("geolocation")},
            {"cpu", cpu_of(offer)},
            {"hourly", offer.at("dph_total")},
            {"downloadPerTB", *number(offer, "inet_down_cost") * 1000},
            {"uploadPerTB", *number(offer, "inet_up_cost") * 1000},
            {"download", ranked.download > 0 ? offer.at("inet_down") : Json(nullptr)},
            {"cuda", offer.at("cuda_max_good")}};
}

Result<void> marketplace_status(std::uint16_t status) {
    // Any success status is read; the marketplace is not Lumetra, so its statuses get their own sentence.
    if (status < 200 || status > 299) {
        return fail("Vast search returned HTTP " + std::to_string(status) + ".");
    }
    return {};
}

}  // namespace

// The result points into the static table, so it stays valid and is not freed; an unknown name
// gives null.
const VastGovernorGpu* vast_gpu(std::string_view wire_name) {
    const auto* found = std::ranges::find(vast_gpus, wire_name, &VastGovernorGpu::wire_name);
    return found == std::end(vast_gpus) ? nullptr : found;
}

std::string disk_choice_message(const VastGovernorGpu& gpu) {
    return "Choose " + std::to_string(gpu.min_disk_gb) + "\u2013" + std::to_string(disk_max_gb) +
           " GB of disk and an optional positive hourly limit.";
}

// Splits the name into runs of letters and digits and looks for one that starts with 9 and three
// more digits. "AMD EPYC 9354P" matches through "9354P", while "EPYC 7763" does not. The search
// for "EPYC" is case-sensitive.
bool epyc_9000(std::string_view cpu_name) {
    if (cpu_name.find("EPYC") == std::string_view::npos) {
        return false;
    }
    // Plain ASCII ranges do not depend on the locale, and bytes of UTF-8 characters simply
    // separate runs.
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < cpu_name.size()) {
        if (!alnum(cpu_name[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < cpu_name.size() && alnum(cpu_name[end])) {
            ++end;
        }
        const std::string_view run = cpu_name.substr(i, end - i);
        // Only the start of a run counts, so "19354" does not match; the length test keeps the
        // four reads inside the run.
        if (run.size() >= 4 && run[0] == '9' && digit(run[1]) && digit(run[2]) && digit(run[3])) {
            return true;
        }
        i = end;
    }
    return false;
}

Json vast_search_query(const VastGovernorGpu& gpu, std::uint16_t disk_gb, std::optional<double> hourly_limit) {
    Json names = Json::array();
    for (std::string_view name : gpu.gpu_names) {
        names.push_back(name);
    }
    // Asks for the cheapest offers first, under the same count limit that rank_vast_offers
    // enforces. The disk size goes in twice, as the storage to allocate and as the least space the
    // offer must have.
    Json query = {
        {"type", "on-demand"},
        {"limit", marketplace_max_offers},
        {"allocated_storage", disk_gb},
        {"disk_space", {{"gte", disk_gb}}},
        {"verified", {{"eq", true}}},
        {"rentable", {{"eq", true}}},
        {"rented", {{"eq", false}}},
        {"num_gpus", {{"eq", 1}}},
        {"gpu_name", {{"in", names}}},
        {"gpu_ram", {{"gte", gpu.min_gpu_ram_mb}}},
        {"geolocation", {{"in", Json::array({us_location})}}},
        {"cuda_max_good", {{"gte", min_cuda}}},
        {"reliability2", {{"gte", min_reliability}}},
        {"inet_down_cost", {{"lte", max_transfer_cost_per_gb}}},
        {"inet_up_cost", {{"lte", max_transfer_cost_per_gb}}},
        {"order", Json::array({Json::array({"dph_total", "asc"})})},
    };
    // Without a limit the key is left out, so price is not restricted at all.
    if (hourly_limit) {
        query["dph_total"] = {{"lte", *hourly_limit}};
    }
    return query;
}

Result<Json> rank_vast_offers(const Json& reply, const VastGovernorGpu& gpu, std::uint16_t disk_gb,
                              std::optional<double> hourly_limit) {
    const Json* offers = reply.is_object() ? member(reply, "offers") : nullptr;
    // A list longer than the query asked for is refused whole, not cut short.
    if (offers == nullptr || !offers->is_array() || offers->size() > marketplace_max_offers) {
        return fail(std::string(marketplace_offers_missing));
    }
    std::vector<Ranked> kept;
    kept.reserve(offers->size());
    for (const Json& offer : *offers) {
        if (fits(offer, gpu, disk_gb, hourly_limit)) {
            kept.push_back(ranked(offer));
        }
    }
    // strong_order gives doubles a total order, which the sort needs. Offers equal in both price
    // and download keep the order of the reply.
    std::ranges::stable_sort(kept, [](const Ranked& a, const Ranked& b) {
        if (const auto price = std::strong_order(a.hourly, b.hourly); std::is_neq(price)) {
            return std::is_lt(price);
        }
        return std::is_lt(std::strong_order(b.download, a.download));  // faster first
    });

    // These pointers refer to elements of `kept`, so it must not grow or be sorted again from here
    // on.
    const Ranked* cheapest = kept.empty() ? nullptr : &kept.front();
    const Ranked* cheapest_epyc = nullptr;
    const Ranked* fastest = nullptr;
    for (const Ranked& candidate : kept) {
        // The list is sorted by price, so the first match is also the cheapest.
        if (cheapest_epyc == nullptr && candidate.epyc) {
            cheapest_epyc = &candidate;
        }
        // Strictly greater, so among equally fast offers the cheaper one stays; offers without a
        // known speed cannot win.
        if (candidate.download > 0 && (fastest == nullptr || candidate.download > fastest->download)) {
            fastest = &candidate;
        }
    }

    Json picks = Json::array();
    const std::pair<std::string_view, const Ranked*> strategies[] = {
        {lowest_hourly, cheapest}, {lowest_hourly_epyc, cheapest_epyc}, {fastest_download, fastest}};
    // An offer that wins twice is listed once with both labels. If A costs 1.00 at speed 500
    // without EPYC and B costs 1.20 at speed 900 with it, the picks are A with one label and B
    // with two.
    for (const auto& [label, candidate] : strategies) {
        if (candidate == nullptr) {
            continue;
        }
        const Json& id = candidate->source->at("id");
        const auto same =
            std::ranges::find_if(picks, [&](const Json& pick) { return pick.at("offer").at("id") == id; });
        if (same != picks.end()) {
            (*same)["labels"].push_back(label);
        } else {
            picks.push_back({{"labels", Json::array({label})}, {"offer", shortlisted(*candidate)}});
        }
    }
    // "matches" counts all offers that passed, not just the picks. If none passed, this is still a
    // success, with 0 matches and an empty list.
    return Json{{"disk", disk_gb}, {"matches", kept.size()}, {"picks", std::move(picks)}};
}

Answer vast_shortlist(CommandContext& context) {
    Broker& broker = context.broker;
    const VastGovernorGpu* gpu = vast_gpu(context.args.string("gpu"));
    // Dereferenced untested, so "diskGb" must be present and fit 16 bits before this command runs.
    const std::uint16_t disk_gb = *context.args.u16("diskGb");
    const auto hourly_limit = context.args.f64("hourlyLimit");
    if (gpu == nullptr) {
        // An unknown profile here is a broken precondition, not a user's mistake, so it throws
        // instead of returning a message.
        throw std::invalid_argument("the bridge admits only known GPU profiles");
    }
    // isfinite is needed because NaN compares false with `<= 0` and would otherwise pass.
    if (disk_gb < gpu->min_disk_gb || disk_gb > disk_max_gb ||
        (hourly_limit && (!std::isfinite(*hourly_limit) || *hourly_limit <= 0))) {
        return fail(disk_choice_message(*gpu));
    }
    // Built by hand rather than with broker.post, which takes a session token; the marketplace
    // request is given none.
    net::Request request;
    request.method = "POST";
    request.url = broker.settings().marketplace_endpoint;
    request.header("User-Agent", std::string(governor_user_agent));
    request.header("Content-Type", "application/json");
    request.body = to_text(vast_search_query(*gpu, disk_gb, hourly_limit));
    auto body = read_body(*broker.client, request, marketplace_limit, marketplace_unreachable, &marketplace_status);
    if (!body) {
        return fail(std::move(body).error());
    }
    const auto document = parse_json(*body);
    if (!document) {
        return fail(std::string(marketplace_reply_invalid));
    }
    // The same disk size and limit go to the query and to the ranking, so the reply is tested
    // against what was asked.
    auto ranked = rank_vast_offers(*document, *gpu, disk_gb, hourly_limit);
    if (!ranked) {
        return fail(std::move(ranked).error());
    }
    return reply(*ranked);
}

}  // namespace lumetra
