/*
 * Drives the commands that connect to an outside compute service and act on it, with the test
 * service playing that role. A successful connect confirms the account against the catalog and is
 * remembered, and operations then have to repeat its scope and account. The tests cover both
 * directions: bad input must be stopped before any request is sent, and replies must confirm the
 * account and request they answer. Changing the session drops the connection. The route probes are
 * separate and need no connection, just a session.
 */
#include <gtest/gtest.h>

#include "broker/governor.h"
#include "outside_fixture.h"

namespace lumetra {
namespace {

using test::message_of;

constexpr std::string_view deploy_id = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";

// Supplies connect and operation calls that are valid by default, so a test states just the part
// it changes.
class Governor : public test::OutsideFixture {
protected:
    // The trailing slash is part of the value: connect returns the scope in this form, and an
    // operation that passes the bare origin is refused.
    std::string scope() { return service.origin() + "/"; }
    Answer connect(std::string endpoint, std::string account = std::string(vellmar_account),
                   std::string token = std::string(vellmar_token)) {
        return run("governor_connect", to_text(Json{{"endpoint", endpoint}, {"account", account}, {"token", token}}));
    }
    Answer operation(Json args) {
        // emplace leaves an existing key alone, so a test can pass its own scope or
        // expectedAccount and have it reach the command. Assigning here would overwrite those
        // cases and hide what they check.
        args.emplace("scope", scope());
        args.emplace("expectedAccount", vellmar_account);
        return run("governor_operation", to_text(args));
    }
};

TEST_F(Governor, ConnectRemembersTheConnectionForOperations) {
    // Nothing is connected yet, so even a well-formed operation is refused.
    EXPECT_EQ(message_of(operation({{"action", "offers"}, {"profile", "rtx5090"}})), vellmar_connect_first);

    // Blanks and a line break around the endpoint are trimmed before it is checked, and the scope
    // returned below is the tidy form.
    auto connected = connect("  " + service.origin() + " \n");
    ASSERT_TRUE(connected) << message_of(connected);
    const Json reply = *parse_json(connected->json);
    EXPECT_EQ(reply["scope"], scope());
    EXPECT_EQ(reply["catalog"]["account"], vellmar_account);
    // The newest log entry is the catalog read made by connect, which carries the token as a
    // bearer header.
    const Json logged = service.requests().back();
    EXPECT_EQ(logged["path"], "/v1/governor/catalog");
    EXPECT_EQ(logged["headers"]["authorization"], "Bearer " + std::string(vellmar_token));
    EXPECT_EQ(logged["headers"]["user-agent"], "Lumetra-Governor/1.0");
    EXPECT_FALSE(logged["headers"].contains("cookie"));  // the Lumetra session never goes to Vellmar

    auto offers = operation({{"action", "offers"}, {"profile", "rtxpro6000"}});
    ASSERT_TRUE(offers) << message_of(offers);
    EXPECT_EQ(service.requests().back()["path"], "/v1/governor/offers?profile=rtxpro6000");

    // Vellmar answers the submission with 201; that is a success, not a failure of Lumetra's.
    auto deployed = operation({{"action", "deploy"}, {"requestId", deploy_id}, {"plan", {{"profile", "rtxpro6000"}}}});
    ASSERT_TRUE(deployed) << message_of(deployed);
    EXPECT_EQ((*parse_json(deployed->json))["request_id"], deploy_id);
    // The body is rebuilt for the service: requestId becomes request_id, and the action, scope and
    // expected account stay behind.
    EXPECT_EQ(*parse_json(service.requests().back()["body"].get<std::string>()),
              (Json{{"request_id", deploy_id}, {"plan", {{"profile", "rtxpro6000"}}}}));
    auto checked = operation({{"action", "check"}, {"requestId", deploy_id}});
    ASSERT_TRUE(checked) << message_of(checked);
    EXPECT_EQ(service.requests().back()["path"], "/v1/governor/requests/" + std::string(deploy_id));
    // The page offers to forget a request the service does not know by this kind, not by its words.
    auto unknown = operation({{"action", "check"}, {"requestId", "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2e"}});
    // This id differs from deploy_id in its last character alone. It is well formed, so it passes
    // the input check and the service itself has to say that it has no such record.
    ASSERT_FALSE(unknown) << unknown->json;
    EXPECT_EQ(unknown.error().text, vellmar_no_record);
    EXPECT_EQ(kind_name(unknown.error().kind), "noRecord");
}

TEST_F(Governor, ConnectInputChecksSendNothing) {
    // The scheme is cut off so that the cases can put another scheme, a user name or a path around
    // the same host.
    const std::string host = service.origin().substr(std::string("https://").size());
    struct Case {
        std::string endpoint;
        std::string account;
        std::string token;
        std::string_view message;
    };
    const std::string account(vellmar_account);
    const std::string token(vellmar_token);
    // Anything beyond scheme and host is refused, even an empty query ("/?") or a doubled slash,
    // though a single closing slash is accepted below. A token needs at least 32 characters. The
    // one with a space inside has 41, so it fails for the space and not for its length. Tokens of
    // 4,097 characters and accounts of 129 are too long.
    const Case cases[] = {
        {"not a url", account, token, vellmar_origin_invalid},
        {"http://" + host, account, token, vellmar_origin_not_bare},
        {"https://" + host + "/v1", account, token, vellmar_origin_not_bare},
        {"https://" + host + "//", account, token, vellmar_origin_not_bare},
        {"https://" + host + "/?x=1", account, token, vellmar_origin_not_bare},
        {"https://" + host + "/?", account, token, vellmar_origin_not_bare},
        {"https://" + host + "/#top", account, token, vellmar_origin_not_bare},
        {"https://ops@" + host, account, token, vellmar_origin_not_bare},
        {"https://" + host, " \t", token, vellmar_credentials_invalid},
        {"https://" + host, std::string(129, 'a'), token, vellmar_credentials_invalid},
        {"https://" + host, account, std::string(31, 't'), vellmar_credentials_invalid},
        {"https://" + host, account, std::string(20, 't') + " " + std::string(20, 't'), vellmar_credentials_invalid},
        {"https://" + host, account, std::string(4'097, 't'), vellmar_credentials_invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(connect(c.endpoint, c.account, c.token)), c.message) << c.endpoint << " " << c.account;
    }
    // This has to come before the next connect, which does send a request.
    EXPECT_EQ(service.requests().size(), 0U);
    // Exactly 32 visible characters pass the check and reach Vellmar, which does not know the token.
    EXPECT_EQ(message_of(connect("https://" + host + "/", account, std::string(32, '~'))),
              "Vellmar returned HTTP 401.");
}

TEST_F(Governor, CatalogMustConfirmTheAccount) {
    EXPECT_EQ(message_of(connect(service.origin(), "Northwind-Compute")), vellmar_catalog_unconfirmed);
    // The account is right here, but "profiles" is an object and not an array, and the catalog is
    // still not accepted.
    service.fault({{"path", "/v1/governor/catalog"},
                   {"body", to_text(Json{{"account", vellmar_account}, {"profiles", {{"id", "x"}}}})},
                   {"times", 1}});
    EXPECT_EQ(message_of(connect(service.origin())), vellmar_catalog_unconfirmed);
    // A reply that is not JSON gets its own message, and an error status is reported by number.
    service.fault({{"path", "/v1/governor/catalog"}, {"body", "<html>"}, {"times", 1}});
    EXPECT_EQ(message_of(connect(service.origin())), vellmar_reply_invalid);
    service.fault({{"path", "/v1/governor/catalog"}, {"status", 502}, {"times", 1}});
    EXPECT_EQ(message_of(connect(service.origin())), "Vellmar returned HTTP 502.");
    EXPECT_FALSE(test::governor_state(*broker).lock()->has_value());  // failed connects change nothing
}

TEST_F(Governor, OperationChecks) {
    ASSERT_TRUE(connect(service.origin()));
    // The connect above already sent a request. Clearing the log lets the final count speak for
    // the refused operations alone.
    service.clear_requests();
    struct Case {
        Json args;
        std::string_view message;
    };
    // The order of checks shows in the deploy cases: a missing or malformed request id is reported
    // first, even when the plan is missing too, and the plan is looked at once the id is good.
    // Action names are matched by exact case, so "Offers" is unknown.
    const Case cases[] = {
        {{{"action", "offers"}, {"profile", "rtx5090"}, {"scope", service.origin()}}, vellmar_connection_changed},
        {{{"action", "offers"}, {"profile", "rtx5090"}, {"expectedAccount", "northwind"}}, vellmar_connection_changed},
        {{{"action", "check"}, {"requestId", "7A6B5C4D-3E2F-4A1B-9C8D-7E6F5A4B3C2D"}}, governor_request_invalid},
        {{{"action", "deploy"}, {"plan", {{"profile", "rtx5090"}}}}, governor_request_invalid},
        {{{"action", "deploy"}, {"requestId", "bad"}}, governor_request_invalid},
        {{{"action", "deploy"}, {"requestId", deploy_id}}, governor_plan_missing},
        {{{"action", "offers"}, {"profile", "pro6000"}}, governor_profile_invalid},
        {{{"action", "offers"}}, governor_profile_invalid},
        {{{"action", "Offers"}, {"profile", "rtx5090"}}, governor_action_unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(operation(c.args)), c.message) << to_text(c.args);
    }
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Governor, RepliesMustConfirmTheIdentity) {
    ASSERT_TRUE(connect(service.origin()));
    const Json run_reply = {{"account", vellmar_account}, {"request_id", deploy_id}, {"state", "provisioning"}};
    // An empty object is enough for a plan, since the command checks that it is there and leaves
    // its content to the service.
    const Json deploy = {{"action", "deploy"}, {"requestId", deploy_id}, {"plan", Json::object()}};
    struct Case {
        std::function<void(Json&)> change;
        bool accepted;
    };
    // The wrong id is well formed and differs in one character, so the reply must match the id
    // that was sent, not merely contain one. A missing id is treated like a wrong one.
    const Case cases[] = {
        {[](Json&) {}, true},
        {[](Json& r) { r.erase("request_id"); }, false},
        {[](Json& r) { r["request_id"] = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2e"; }, false},
        {[](Json& r) { r["account"] = "other"; }, false},
    };
    for (const auto& c : cases) {
        Json reply = run_reply;
        c.change(reply);
        service.fault({{"path", "/v1/governor/runs"}, {"body", to_text(reply)}, {"times", 1}});
        auto answer = operation(deploy);
        // An accepted reply is handed on whole, including fields such as "state" that the check
        // does not use.
        EXPECT_EQ(message_of(answer),
                  c.accepted ? "(success) " + to_text(reply) : std::string(vellmar_identity_unconfirmed));
    }
    // Offers named no request, so only the account has to match.
    service.fault(
        {{"path", "/v1/governor/offers"}, {"body", to_text(Json{{"account", vellmar_account}})}, {"times", 1}});
    EXPECT_TRUE(operation({{"action", "offers"}, {"profile", "rtx5090"}}));
}

TEST_F(Governor, SessionChangesForgetTheConnection) {
    ASSERT_TRUE(connect(service.origin()));
    ASSERT_TRUE(run("disconnect"));
    for (auto command : {"governor_routes", "governor_connect", "governor_operation"}) {
        // One argument object holds fields for all three commands. The one-character token would
        // fail the connect check, so getting the workspace message shows that the session is
        // checked before the input.
        EXPECT_EQ(message_of(run(command, to_text(Json{{"endpoint", service.origin()},
                                                       {"account", "a"},
                                                       {"token", "t"},
                                                       {"action", "check"},
                                                       {"scope", scope()},
                                                       {"expectedAccount", vellmar_account}}))),
                  "Connect your Lumetra workspace.");
    }
    // Signing in again, even with the usual token, does not bring the old connection back. The
    // user has to connect anew.
    change_session(std::string(test::dev_token));
    EXPECT_EQ(message_of(operation({{"action", "check"}, {"requestId", deploy_id}})), vellmar_connect_first);
}

TEST_F(Governor, RoutesProbeBothEndpoints) {
    auto routes = run("governor_routes");
    ASSERT_TRUE(routes) << message_of(routes);
    const Json result = *parse_json(routes->json);
    for (auto name : {"original", "concept"}) {
        EXPECT_EQ(result[name]["httpStatus"], 200) << name;
        EXPECT_EQ(result[name]["modelVerified"], true) << name;
        EXPECT_TRUE(result[name]["elapsedMs"].is_number_unsigned()) << name;
    }
    // The two probes are told apart by their host headers, so the count and the inequality
    // together show that each endpoint was asked once.
    Json hosts = Json::array();
    for (const Json& entry : service.requests()) {
        EXPECT_EQ(entry["headers"]["user-agent"], "Lumetra-Governor/1.0");
        hosts.push_back(entry["headers"]["host"]);
    }
    EXPECT_EQ(hosts.size(), 2U);
    EXPECT_NE(hosts[0], hosts[1]);

    // A probe reports what it found and does not fail the command: the 401 comes back as a status
    // in the result. The other endpoint answers 200, but its model list does not satisfy the
    // check, so reachable and verified are separate findings.
    service.fault({{"path", "/governor/original/v1/models"}, {"status", 401}, {"body", "{}"}});
    service.fault({{"path", "/governor/concept/v1/models"}, {"body", R"({"data":[{"id":"governor-2"},{"id":7}]})"}});
    const Json probed = *parse_json(run("governor_routes")->json);
    EXPECT_EQ(probed["original"]["httpStatus"], 401);
    EXPECT_EQ(probed["original"]["modelVerified"], false);
    EXPECT_EQ(probed["concept"]["httpStatus"], 200);
    EXPECT_EQ(probed["concept"]["modelVerified"], false);
}

TEST(GovernorProbe, UnreachableEndpointHasNoStatus) {
    // The probe takes just a client and an address, so this test needs neither the broker nor a
    // session.
    auto client = net::HttpClient::create(test::dev_client_options());
    ASSERT_TRUE(client);
    // Port 1 on loopback refuses at once.
    const Json probe = probe_route(**client, "https://127.0.0.1:1/v1/models");
    // With no HTTP reply there is no status to give, and null keeps that apart from any real code.
    EXPECT_TRUE(probe["httpStatus"].is_null());
    EXPECT_EQ(probe["modelVerified"], false);
}

}  // namespace
}  // namespace lumetra
