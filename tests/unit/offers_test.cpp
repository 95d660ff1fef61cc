/*
 * Checks how a marketplace reply is filtered, ordered and cut down to a few labelled picks. The
 * RankVastOffers tests call the ranking directly on JSON built here: offer() gives an entry that
 * passes the filter, a test overrides what it is about, and ranked() returns the result. The
 * Shortlist tests run the whole vast_shortlist command against the test service, then look at the
 * request it recorded and at the answer's text. Faults are queued on that service before the run
 * that is meant to meet them.
 */
#include <gtest/gtest.h>

#include "broker/offers.h"
#include "outside_fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// Several defaults sit exactly on a bound that the search query also uses: reliability 0.98, CUDA
// 13.2, download cost 0.01. An unchanged offer that passes therefore also shows that these bounds
// are inclusive.
Json offer(std::int64_t id, double price, const Json& changes = Json::object()) {
    Json o = {{"id", id},
              {"gpu_name", "RTX PRO 6000 WS"},
              {"geolocation", "Texas, US"},
              {"gpu_ram", 97887},
              {"num_gpus", 1},
              {"verification", "verified"},
              {"rentable", true},
              {"rented", false},
              {"disk_space", 400},
              {"cuda_max_good", 13.2},
              {"reliability2", 0.98},
              {"inet_down_cost", 0.01},
              {"inet_up_cost", 0},
              {"dph_total", price},
              {"inet_down", 1000.0},
              {"cpu_name", "AMD EPYC 7763 64-Core Processor"}};
    // The merge replaces or adds top-level keys and cannot take one away, so a test that needs a
    // field to be absent erases it afterwards.
    o.update(changes);
    return o;
}

// The lookup's result is dereferenced unchecked, so the key has to be one that vast_gpu knows.
const VastGovernorGpu& pro6000() {
    return *vast_gpu("pro6000");
}

// The 100 is the disk size asked for, which comes back as "disk" and is the least disk_space an
// offer may have. Without a limit no price cap applies. A refusal is recorded as a test failure
// and turned into a null value, because EXPECT does not end the test.
Json ranked(Json offers, std::optional<double> limit = std::nullopt) {
    auto result = rank_vast_offers(Json{{"offers", std::move(offers)}}, pro6000(), 100, limit);
    EXPECT_TRUE(result) << (result ? "" : result.error().text);
    return result ? *result : Json();
}

// Ids become text because JSON object keys are strings. The order of the picks is lost here, so a
// test that cares about order reads "picks" itself.
Json labels_by_id(const Json& result) {
    Json out = Json::object();
    for (const Json& pick : result["picks"]) {
        out[std::to_string(pick["offer"]["id"].get<std::int64_t>())] = pick["labels"];
    }
    return out;
}

// The first case changes nothing and must be kept. That makes the single changed field the reason
// for the outcome in each later case.
TEST(RankVastOffers, ClientSideCheck) {
    struct Case {
        Json changes;
        bool kept;
    };
    // The country is what counts in a location: "US" and ", US" pass, while "US-East" and "Quebec,
    // CA" do not. The JSON number type matters for whole-number fields: gpu_ram 90000 is kept but
    // 90000.0 is dropped, and likewise 1.0 for num_gpus and 5.0 for id. Costs are bounded on both
    // sides, so -0.001 fails as 0.0101 does.
    const Case cases[] = {
        {Json::object(), true},
        {{{"geolocation", "US"}}, true},
        {{{"geolocation", "US-East"}}, false},
        {{{"geolocation", "CA"}}, false},
        {{{"geolocation", "Quebec, CA"}}, false},
        {{{"geolocation", ", US"}}, true},
        {{{"inet_down_cost", 0.0101}}, false},
        {{{"inet_up_cost", -0.001}}, false},
        {{{"gpu_ram", 90000.0}}, false},
        {{{"gpu_ram", 90000}}, true},
        {{{"gpu_ram", 89999}}, false},
        {{{"gpu_name", "RTX 5090"}}, false},
        {{{"gpu_name", "rtx pro 6000 ws"}}, false},
        {{{"num_gpus", 2}}, false},
        {{{"num_gpus", 1.0}}, false},
        {{{"verification", "unverified"}}, false},
        {{{"rentable", "true"}}, false},
        {{{"rented", true}}, false},
        {{{"disk_space", 99.9}}, false},
        {{{"cuda_max_good", 13.1}}, false},
        {{{"reliability2", 0.979}}, false},
        {{{"dph_total", 0}}, false},
        {{{"id", 0}}, false},
        {{{"id", "5"}}, false},
        {{{"id", 5.0}}, false},
    };
    for (const auto& c : cases) {
        const Json result = ranked(Json::array({offer(5, 1.0, c.changes)}));
        EXPECT_EQ(result["matches"], c.kept ? 1 : 0) << to_text(c.changes);
    }
    // The hourly limit is inclusive: an offer at 2.0 is dropped under 1.99 and kept under 2.0.
    EXPECT_EQ(ranked(Json::array({offer(5, 2.0)}), 1.99)["matches"], 0);
    EXPECT_EQ(ranked(Json::array({offer(5, 2.0)}), 2.0)["matches"], 1);
}

TEST(RankVastOffers, StrategiesAndLabels) {
    // Equal prices: the faster offer first; the cheapest is also the fastest, so it carries two labels.
    const Json result = ranked(Json::array({
        offer(1, 1.40, {{"inet_down", 900.0}}),
        offer(2, 1.20, {{"inet_down", 500.0}}),
        offer(3, 1.20, {{"inet_down", 4000.0}}),
        offer(4, 1.30, {{"cpu_name", "AMD EPYC 9654 96-Core Processor"}}),
        offer(5, 1.10, {{"inet_down", 0}}),
    }));
    // All five offers count as matches, but a pick needs a label. Offer 5 is cheapest at 1.10,
    // offer 4 is the one with an EPYC 9000 processor, and offer 3 is fastest at 4000. Offers 1 and
    // 2 win nothing and are left out of the picks.
    EXPECT_EQ(result["matches"], 5);
    EXPECT_EQ(result["disk"], 100);
    ASSERT_EQ(result["picks"].size(), 3U);
    EXPECT_EQ(result["picks"][0]["labels"], Json::array({"Lowest hourly"}));
    EXPECT_EQ(result["picks"][0]["offer"]["id"], 5);
    // A download speed of 0 is shown as null. The offer still matches and can still win on price.
    EXPECT_EQ(result["picks"][0]["offer"]["download"], nullptr);
    EXPECT_EQ(labels_by_id(result),
              (Json{{"5", {"Lowest hourly"}}, {"4", {"Lowest hourly with EPYC 9000"}}, {"3", {"Fastest download"}}}));

    // An offer that wins twice is listed once with both labels, so three strategies give two picks
    // here. Offer 9 ties with offer 8 on price and speed but comes later in the reply, and so
    // takes just the processor label.
    const Json merged = ranked(Json::array({
        offer(7, 2.0, {{"inet_down", 100.0}}),
        offer(8, 1.0, {{"inet_down", 3000.0}}),
        offer(9, 1.0, {{"inet_down", 3000.0}, {"cpu_name", "EPYC 9004"}}),
    }));
    ASSERT_EQ(merged["picks"].size(), 2U);
    EXPECT_EQ(merged["picks"][0]["offer"]["id"], 8);  // stable: equal price and speed keep reply order
    EXPECT_EQ(merged["picks"][0]["labels"], Json::array({"Lowest hourly", "Fastest download"}));
    EXPECT_EQ(merged["picks"][1]["labels"], Json::array({"Lowest hourly with EPYC 9000"}));

    // With no offers, "picks" is an empty array rather than null, so a reader can loop over it
    // unchecked.
    EXPECT_EQ(ranked(Json::array())["picks"], Json::array());
}

TEST(RankVastOffers, ShortlistedOfferFields) {
    // The costs come in per gigabyte and go out per terabyte, times 1000: 0.004 becomes 4.0 and
    // 0.006 becomes 6.0. The product may round, hence the DOUBLE_EQ comparisons below.
    Json o = offer(42, 1.25, {{"inet_down_cost", 0.004}, {"inet_up_cost", 0.006}, {"cuda_max_good", 13.20}});
    o.erase("cpu_name");
    // The value is copied out, since the ranked result is a temporary that ends with this
    // statement; a reference into it would dangle.
    const Json pick = ranked(Json::array({o}))["picks"][0]["offer"];
    EXPECT_EQ(pick["cpu"], "CPU unreported");
    EXPECT_EQ(pick["hourly"], 1.25);
    EXPECT_DOUBLE_EQ(pick["downloadPerTB"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(pick["uploadPerTB"].get<double>(), 6.0);
    EXPECT_EQ(pick["location"], "Texas, US");
    EXPECT_EQ(pick["gpu"], "RTX PRO 6000 WS");
    EXPECT_EQ(pick["download"], 1000.0);
    // Compared as text to check the printed form: 13.2, without further digits.
    EXPECT_EQ(to_text(pick["cuda"]), "13.2");
}

TEST(RankVastOffers, MissingOffers) {
    Json many = Json::array();
    for (int i = 1; i <= 101; ++i) {
        many.push_back(offer(i, 1.0));
    }
    // 101 offers are one more than the query's own limit of 100. The whole reply is refused with
    // the same error as a missing list, not cut to the first hundred; with one erased it is
    // accepted.
    EXPECT_EQ(rank_vast_offers(Json{{"offers", many}}, pro6000(), 100, std::nullopt).error().text,
              marketplace_offers_missing);
    many.erase(many.size() - 1);
    EXPECT_TRUE(rank_vast_offers(Json{{"offers", many}}, pro6000(), 100, std::nullopt));
    // Three wrong shapes: no "offers" member, an "offers" that is an object, and a reply that is
    // itself an array.
    for (const Json& reply : {Json::object(), Json{{"offers", Json::object()}}, Json::array()}) {
        EXPECT_EQ(rank_vast_offers(reply, pro6000(), 100, std::nullopt).error().text, marketplace_offers_missing);
    }
}

TEST(RankVastOffers, Epyc9000) {
    // A match takes upper-case EPYC, then a space or hyphen, then four digits that start with 9.
    // "9B14" fails on its letter, "965" is a digit short, and a trailing letter as in "9354P" does
    // no harm.
    const std::pair<std::string_view, bool> cases[] = {
        {"AMD EPYC 9654 96-Core Processor", true},
        {"AMD EPYC 7763 64-Core Processor", false},
        {"AMD EPYC 9004", true},
        {"AMD EPYC 9B14", false},
        {"AMD epyc 9654", false},
        {"EPYC-9354P", true},
        {"EPYC 965", false},
        {"Xeon 9654", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(epyc_9000(name), expected) << name;
    }
}

class Shortlist : public test::OutsideFixture {};

TEST_F(Shortlist, SearchesAndRanksTheMarketplace) {
    auto answer = run("vast_shortlist", R"({"gpu":"pro6000","diskGb":120})");
    ASSERT_TRUE(answer) << message_of(answer);
    const Json result = *parse_json(answer->json);
    EXPECT_EQ(result["matches"], 4);
    EXPECT_EQ(labels_by_id(result), (Json{{"24116220", {"Lowest hourly"}},
                                          {"24101877", {"Lowest hourly with EPYC 9000"}},
                                          {"24110345", {"Fastest download"}}}));

    // The newest request in the log is the search just made.
    const Json sent = service.requests().back();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/marketplace/api/v0/bundles/");
    EXPECT_EQ(sent["headers"]["user-agent"], "Lumetra-Governor/1.0");
    EXPECT_FALSE(sent["headers"].contains("cookie"));
    // Both bodies are compared parsed, so key order and spacing do not matter. The 120 from the
    // arguments appears twice, as allocated_storage and as the lower bound of disk_space. With no
    // hourlyLimit given, there must be no dph_total filter.
    const Json query = *parse_json(sent["body"].get<std::string>());
    const Json expected = *parse_json(R"({
        "type": "on-demand", "limit": 100, "allocated_storage": 120,
        "disk_space": {"gte": 120}, "verified": {"eq": true}, "rentable": {"eq": true}, "rented": {"eq": false},
        "num_gpus": {"eq": 1},
        "gpu_name": {"in": ["RTX PRO 6000 WS", "RTX PRO 6000 S", "RTX PRO 6000 Blackwell Workstation Edition",
                            "RTX PRO 6000 Blackwell Server Edition"]},
        "gpu_ram": {"gte": 90000}, "geolocation": {"in": ["US"]}, "cuda_max_good": {"gte": 13.2},
        "reliability2": {"gte": 0.98}, "inet_down_cost": {"lte": 0.01}, "inet_up_cost": {"lte": 0.01},
        "order": [["dph_total", "asc"]]})");
    EXPECT_EQ(query, expected);
    EXPECT_EQ(to_text(query["cuda_max_good"]), R"({"gte":13.2})");

    // An hourly limit adds the dph_total filter, and the other GPU brings its own memory floor,
    // 30000 in place of 90000.
    ASSERT_TRUE(run("vast_shortlist", R"({"gpu":"rtx5090","diskGb":50,"hourlyLimit":0.4})"));
    const Json limited = *parse_json(service.requests().back()["body"].get<std::string>());
    EXPECT_EQ(limited["dph_total"], (Json{{"lte", 0.4}}));
    EXPECT_EQ(limited["gpu_ram"], (Json{{"gte", 30000}}));
}

TEST_F(Shortlist, ArgumentChecksAndFailures) {
    // The smallest disk depends on the GPU and is named in the message: 50 GB is refused for
    // pro6000, yet the same 50 is accepted for rtx5090 further down. A limit of zero is refused
    // like a negative one and does not mean "no limit".
    const std::pair<std::string_view, std::string> refused[] = {
        {R"({"gpu":"pro6000","diskGb":50})", "Choose 100\u2013500 GB of disk and an optional positive hourly limit."},
        {R"({"gpu":"rtx5090","diskGb":501})", "Choose 50\u2013500 GB of disk and an optional positive hourly limit."},
        {R"({"gpu":"rtx5090","diskGb":60,"hourlyLimit":0})",
         "Choose 50\u2013500 GB of disk and an optional positive hourly limit."},
        {R"({"gpu":"rtx5090","diskGb":60,"hourlyLimit":-1.5})",
         "Choose 50\u2013500 GB of disk and an optional positive hourly limit."},
    };
    for (const auto& [args, message] : refused) {
        EXPECT_EQ(message_of(run("vast_shortlist", args)), message) << args;
    }
    // Arguments are checked before anything is sent, so four refused calls leave the request log
    // empty.
    EXPECT_EQ(service.requests().size(), 0U);

    const std::string path = "/marketplace/api/v0/bundles/";
    const std::string args = R"({"gpu":"rtx5090","diskGb":50})";
    // Each fault is good for one request, so it meets just the run that follows it. Status 203
    // counts as success, and message_of marks a successful answer with "(success)", which lets one
    // helper compare both outcomes. The last body is one byte over the limit.
    service.fault({{"path", path}, {"status", 429}, {"times", 1}});
    EXPECT_EQ(message_of(run("vast_shortlist", args)), "Vast search returned HTTP 429.");
    service.fault({{"path", path}, {"status", 203}, {"body", R"({"offers":[]})"}, {"times", 1}});
    EXPECT_EQ(message_of(run("vast_shortlist", args)), R"((success) {"disk":50,"matches":0,"picks":[]})");
    service.fault({{"path", path}, {"body", "offers"}, {"times", 1}});
    EXPECT_EQ(message_of(run("vast_shortlist", args)), marketplace_reply_invalid);
    service.fault({{"path", path}, {"bodySize", marketplace_limit + 1}, {"times", 1}});
    EXPECT_EQ(message_of(run("vast_shortlist", args)), "Lumetra response exceeded the reader limit.");
}

}  // namespace
}  // namespace lumetra
