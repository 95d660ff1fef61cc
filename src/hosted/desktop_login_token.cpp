/*
 * Posts the redirect's code and the PKCE verifier to the service's token endpoint and takes the
 * ticket out of the JSON reply, with each kind of failure turned into one fixed message for the
 * login page.
 */
#include "hosted/desktop_login.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/json.h"
#include "net/http_client.h"
#include "net/url.h"

// The token request: the redirect's code redeemed for a desktop ticket.
namespace lumetra::desktop_login {

Result<std::string> redeem(const Redemption& redemption) {
    net::ClientOptions options;
    options.total_limit = token_request_limit;
    options.extra_ca_file = redemption.extra_ca_file;
    auto client = net::HttpClient::create(options);
    if (!client) {
        return fail(std::string(no_connection));
    }
    // The OAuth server compares redirect_uri with the one in the authorization address and hashes
    // code_verifier against the challenge sent there, so both must come from the same sign-in as
    // the code.
    const std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "authorization_code"},
        {"client_id", std::string(client_id)},
        {"resource", redemption.service_origin + std::string(resource_path)},
        {"redirect_uri", redemption.redirect_uri},
        {"code", redemption.code},
        {"code_verifier", redemption.verifier},
    };
    net::Request request;
    request.method = "POST";
    request.url = redemption.service_origin + std::string(token_path);
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.body = url::form_urlencode(form);

    const net::BoundedReply read =
        net::read_bounded(**client, request, token_reply_limit, [](const net::ReplyHead& head) {
            return head.status >= 200 && head.status <= 299 ? net::Flow::proceed : net::Flow::stop;
        });
    if (!read.status || read.outcome == net::Outcome::no_reply) {
        return fail(std::string(no_connection));
    }
    // Judged before completeness, because the callback above stops reading at such a status: a 404
    // reports not_confirmed, not invalid_reply.
    if (*read.status < 200 || *read.status > 299) {
        return fail(std::string(not_confirmed));
    }
    if (read.outcome != net::Outcome::complete) {
        return fail(std::string(invalid_reply));
    }
    const auto reply = parse_json(read.body);
    if (!reply) {
        return fail(std::string(invalid_reply));
    }
    // A reply that is not an object, such as an array, counts as having no ticket. The checks
    // below run in this order because the iterator may be read only when it is not end(), and
    // get_ref needs a string.
    const auto ticket = reply->is_object() ? reply->find("ticket") : reply->end();
    if (ticket == reply->end() || !ticket->is_string() || !valid_key(ticket->get_ref<const std::string&>())) {
        return fail(std::string(no_ticket));
    }
    return ticket->get<std::string>();
}

}  // namespace lumetra::desktop_login
