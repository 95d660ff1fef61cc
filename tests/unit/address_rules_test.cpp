/*
 * Checks which addresses a ServiceAddress accepts for a given service origin: those that may be
 * loaded, those that are links into the application, and those that are guest pages. The tests are
 * tables of an address and the expected result, and need neither network nor service. Near misses
 * stand beside the accepted forms, so a rule that compares only the start of an address would
 * fail.
 */
#include <gtest/gtest.h>

#include "hosted/address_rules.h"

namespace lumetra::hosted {
namespace {

struct Case {
    std::string_view address;
    bool expected;
};

TEST(AddressRules, AllowedOnAReleaseOrigin) {
    const ServiceAddress service("https://lumetra.example");
    const Case cases[] = {
        {"https://lumetra.example/lumetras", true},
        {"https://lumetra.example:443/lumetras", true},  // the default port, written out
        {"https://LUMETRA.example/lumetras", true},
        {"https://lumetra.example:8443/lumetras", false},
        {"https://user@lumetra.example/lumetras", false},
        {"https://:secret@lumetra.example/lumetras", false},
        {"http://lumetra.example/lumetras", false},
        {"https://lumetra.example.evil/lumetras", false},
        {"about:blank", true},
        {"about:blank#x", false},
        {"about:srcdoc", false},
        {"http://127.0.0.1:8780/business", true},
        {"http://127.0.0.1/business", false},
        {"http://localhost:8780/business", false},
        {"https://127.0.0.1:8780/business", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        // The address is printed on failure, and the loop goes on to the remaining rows.
        EXPECT_EQ(service.allowed(c.address), c.expected) << c.address;
    }
}

TEST(AddressRules, DevelopmentOriginKeepsItsOwnPort) {
    const ServiceAddress service("https://localhost:8443");
    EXPECT_TRUE(service.allowed("https://localhost:8443/guest"));
    // Without a port https means 443, so this address and the next are the same origin, and
    // neither is the one on 8443.
    EXPECT_FALSE(service.allowed("https://localhost/guest"));
    EXPECT_FALSE(service.allowed("https://localhost:443/guest"));
}

TEST(AddressRules, ApplicationLinks) {
    const ServiceAddress service("https://lumetra.example");
    // The last path segment is a link name, not always the view's name: "chat" gives
    // "private-room", while "private-room" is no link. Even an empty query, a bare question mark,
    // is refused.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"https://lumetra.example/_lumetra_app/explore", "explore"},
        {"https://lumetra.example/_lumetra_app/chat", "private-room"},
        {"https://lumetra.example:443/_lumetra_app/governor", "governor"},
        {"https://lumetra.example/_lumetra_app/chat?x=1", std::nullopt},
        {"https://lumetra.example/_lumetra_app/chat?", std::nullopt},
        {"https://lumetra.example/_lumetra_app/chat#top", std::nullopt},
        {"https://me@lumetra.example/_lumetra_app/chat", std::nullopt},
        {"https://lumetra.example/_lumetra_app/chat/", std::nullopt},
        {"https://lumetra.example/_lumetra_app/private-room", std::nullopt},
        {"http://lumetra.example/_lumetra_app/chat", std::nullopt},
        {"https://other.example/_lumetra_app/chat", std::nullopt},
    };
    for (const auto& [address, view] : cases) {
        EXPECT_EQ(service.workbench_link(address), view) << address;
    }
}

TEST(AddressRules, GuestPages) {
    const ServiceAddress service("https://lumetra.example");
    // Only two paths count, each without a trailing slash; a query is accepted. about:blank may be
    // loaded but is not a guest page.
    const Case cases[] = {
        {"https://lumetra.example/guest", true},           {"https://lumetra.example/guest/draft", true},
        {"https://lumetra.example/guest/draft?x=1", true}, {"https://lumetra.example/guest/draft/more", false},
        {"https://lumetra.example/guest/drafts", false},   {"https://lumetra.example/guest/", false},
        {"https://lumetra.example:8443/guest", false},     {"about:blank", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service.is_guest_page(c.address), c.expected) << c.address;
    }
}

}  // namespace
}  // namespace lumetra::hosted
