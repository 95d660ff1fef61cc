#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::url {
namespace {

// Expected values are what the WHATWG URL Standard gives, in the terms of the JavaScript URL object:
// href, origin, hostname, port, pathname and search. A null href means parsing fails.
struct ParseCase {
    const char* input;
    const char* base;  // nullptr: no base URL
    const char* href;
    const char* origin = "";
    const char* hostname = "";
    const char* port = "";
    const char* pathname = "";
    const char* search = "";
};

std::string port_of(const Url& url) {
    return url.port ? std::to_string(*url.port) : "";
}

// Like URL.search: an empty query reads as "" too; href tells the two apart.
std::string search_of(const Url& url) {
    return url.query && !url.query->empty() ? "?" + *url.query : "";
}

void expect_parses_as(const ParseCase& expected) {
    SCOPED_TRACE(testing::Message() << "input \"" << expected.input << "\" base \""
                                    << (expected.base ? expected.base : "(none)") << "\"");
    std::optional<Url> base;
    if (expected.base != nullptr) {
        base = parse(expected.base);
        ASSERT_TRUE(base.has_value());
    }
    const auto url = parse(expected.input, base ? &*base : nullptr);
    if (expected.href == nullptr) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->serialize();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), expected.href);
    EXPECT_EQ(url->origin(), expected.origin);
    EXPECT_EQ(url->host.value_or(""), expected.hostname);
    EXPECT_EQ(port_of(*url), expected.port);
    EXPECT_EQ(url->pathname(), expected.pathname);
    EXPECT_EQ(search_of(*url), expected.search);

    // Parsing a serialisation gives that serialisation back.
    const auto reparsed = parse(url->serialize());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(reparsed->serialize(), expected.href);
}

void expect_all(std::initializer_list<ParseCase> cases) {
    for (const ParseCase& c : cases) {
        expect_parses_as(c);
    }
}

TEST(UrlParse, SchemesHostsPortsAndUserinfo) {
    expect_all({
        {"HTTPS://EXAMPLE.com:443/", nullptr, "https://example.com/", "https://example.com", "example.com", "", "/"},
        {"http://example.com:80/", nullptr, "http://example.com/", "http://example.com", "example.com", "", "/"},
        {"http://example.com:443/", nullptr, "http://example.com:443/", "http://example.com:443", "example.com", "443",
         "/"},
        {"https://example.com:0/", nullptr, "https://example.com:0/", "https://example.com:0", "example.com", "0", "/"},
        {"https://example.com:65535/", nullptr, "https://example.com:65535/", "https://example.com:65535",
         "example.com", "65535", "/"},
        {"https://example.com:65536/", nullptr, nullptr},
        {"https://example.com:99999999999999999999/", nullptr, nullptr},
        {"https://example.com:8o/", nullptr, nullptr},
        {"https://example.com:/", nullptr, "https://example.com/", "https://example.com", "example.com", "", "/"},
        {"http://example.com:0000080/", nullptr, "http://example.com/", "http://example.com", "example.com", "", "/"},
        {"http://:80/", nullptr, nullptr},
        {"wss://h:443/", nullptr, "wss://h/", "wss://h", "h", "", "/"},
        {"ws://h:80/", nullptr, "ws://h/", "ws://h", "h", "", "/"},
        {"ftp://h:21/x", nullptr, "ftp://h/x", "ftp://h", "h", "", "/x"},
        {"https://user:pass@example.com/", nullptr, "https://user:pass@example.com/", "https://example.com",
         "example.com", "", "/"},
        // Only the last '@' ends the userinfo, and only the first ':' splits it.
        {"https://us er:p@ss:w@example.com/", nullptr, "https://us%20er:p%40ss%3Aw@example.com/", "https://example.com",
         "example.com", "", "/"},
        {"https://:@example.com/", nullptr, "https://example.com/", "https://example.com", "example.com", "", "/"},
        {"https://@example.com", nullptr, "https://example.com/", "https://example.com", "example.com", "", "/"},
        {"https://user@/", nullptr, nullptr},
        {"https:example.com", nullptr, "https://example.com/", "https://example.com", "example.com", "", "/"},
        {"https:////example.com///", nullptr, "https://example.com///", "https://example.com", "example.com", "",
         "///"},
        {"https://", nullptr, nullptr},
        {"http://h:1?q", nullptr, "http://h:1/?q", "http://h:1", "h", "1", "/", "?q"},
    });
}

TEST(UrlParse, Ipv4Hosts) {
    expect_all({
        {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://2130706433/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://127.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://0x7F.0x0.0x0.0x1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://127.0.0.1./", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://%30x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "", "/"},
        {"http://0x/", nullptr, "http://0.0.0.0/", "http://0.0.0.0", "0.0.0.0", "", "/"},
        {"http://4294967295/", nullptr, "http://255.255.255.255/", "http://255.255.255.255", "255.255.255.255", "",
         "/"},
        {"http://1.2.65535/", nullptr, "http://1.2.255.255/", "http://1.2.255.255", "1.2.255.255", "", "/"},
        {"http://4294967296/", nullptr, nullptr},
        {"http://0xffffffffffffffffffff/", nullptr, nullptr},
        {"http://256.0.0.1/", nullptr, nullptr},
        {"http://1.2.3.256/", nullptr, nullptr},
        {"http://1.2.65536/", nullptr, nullptr},
        {"http://1.2.3.4.5/", nullptr, nullptr},
        {"http://09.1/", nullptr, nullptr},
        // A host ending in a number has to be an IPv4 address.
        {"http://example.123/", nullptr, nullptr},
        {"http://foo.0x1g/", nullptr, "http://foo.0x1g/", "http://foo.0x1g", "foo.0x1g", "", "/"},
        {"http://1.2.3.4.example/", nullptr, "http://1.2.3.4.example/", "http://1.2.3.4.example", "1.2.3.4.example", "",
         "/"},
        {"foo://127.1/", nullptr, "foo://127.1/", "null", "127.1", "", "/"},
    });
}

TEST(UrlParse, Ipv6Hosts) {
    expect_all({
        {"http://[2001:DB8:0:0:0:0:0:1]/", nullptr, "http://[2001:db8::1]/", "http://[2001:db8::1]", "[2001:db8::1]",
         "", "/"},
        {"http://[0:0::1]/", nullptr, "http://[::1]/", "http://[::1]", "[::1]", "", "/"},
        {"http://[::]/", nullptr, "http://[::]/", "http://[::]", "[::]", "", "/"},
        // The longest run of zeros is compressed, the first one on a tie, and a lone zero never.
        {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]", "[1:0:0:2::3]", "", "/"},
        {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/", "http://[1::2:0:0:3:4]", "[1::2:0:0:3:4]", "",
         "/"},
        {"http://[1:0:0:2:3:4:0:0]/", nullptr, "http://[1::2:3:4:0:0]/", "http://[1::2:3:4:0:0]", "[1::2:3:4:0:0]", "",
         "/"},
        {"http://[1:2:3:4:5:6:0:8]/", nullptr, "http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]",
         "[1:2:3:4:5:6:0:8]", "", "/"},
        {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]",
         "[::ffff:c0a8:1]", "", "/"},
        {"http://[::1]:8080/", nullptr, "http://[::1]:8080/", "http://[::1]:8080", "[::1]", "8080", "/"},
        {"foo://[::1]/", nullptr, "foo://[::1]/", "null", "[::1]", "", "/"},
        {"http://[1::1::1]/", nullptr, nullptr},
        {"http://[1:2:3]/", nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr},
        {"http://[:1]/", nullptr, nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        {"http://[1:2:3:4:5:6:7:]/", nullptr, nullptr},
        {"http://[::127.0.0.01]/", nullptr, nullptr},
        {"http://[::1.2.3]/", nullptr, nullptr},
        {"http://[::1.2.3.256]/", nullptr, nullptr},
        {"http://[g::1]/", nullptr, nullptr},
        {"http://[::1]x/", nullptr, nullptr},
    });
}

TEST(UrlParse, ForbiddenAndEncodedHostCodePoints) {
    expect_all({
        {"http://exa mple.com/", nullptr, nullptr},
        {"http://exa%20mple.com/", nullptr, nullptr},
        {"http://exa%23mple.com/", nullptr, nullptr},
        {"http://a<b/", nullptr, nullptr},
        {"http://a^b/", nullptr, nullptr},
        {"http://a|b/", nullptr, nullptr},
        {"http://a%b/", nullptr, nullptr},
        {"http://a%00b/", nullptr, nullptr},
        {"http://ex%41mple.com/", nullptr, "http://example.com/", "http://example.com", "example.com", "", "/"},
        // Hosts of non-special URLs are opaque: neither decoded nor lower-cased.
        {"foo://exa[mple.org", nullptr, nullptr},
        {"foo://ex%41mple/", nullptr, "foo://ex%41mple/", "null", "ex%41mple", "", "/"},
        {"foo://EXAMPLE/", nullptr, "foo://EXAMPLE/", "null", "EXAMPLE", "", "/"},
        {"foo://hé/", nullptr, "foo://h%C3%A9/", "null", "h%C3%A9", "", "/"},
    });
}

// NOTE: the standard maps these through IDNA to Punycode; without IDNA tables they fail here.
TEST(UrlParse, NonAsciiDomainsFail) {
    EXPECT_FALSE(parse("https://münchen.de/").has_value());
    EXPECT_FALSE(parse("https://m%C3%BCnchen.de/").has_value());
}

TEST(UrlParse, PathsQueriesAndFragments) {
    expect_all({
        {"https://example.com/a b/ü?q r=ü&'#f g`ü", nullptr,
         "https://example.com/a%20b/%C3%BC?q%20r=%C3%BC&%27#f%20g%60%C3%BC", "https://example.com", "example.com", "",
         "/a%20b/%C3%BC", "?q%20r=%C3%BC&%27"},
        {"foo://h/?'", nullptr, "foo://h/?'", "null", "h", "", "/", "?'"},
        {"https://h/{}^`\"<>|", nullptr, "https://h/%7B%7D%5E%60%22%3C%3E|", "https://h", "h", "",
         "/%7B%7D%5E%60%22%3C%3E|"},
        {"https://h/?{}^`\"<>|", nullptr, "https://h/?{}^`%22%3C%3E|", "https://h", "h", "", "/", "?{}^`%22%3C%3E|"},
        {"https://h/#{}^`\"<>|", nullptr, "https://h/#{}^%60%22%3C%3E|", "https://h", "h", "", "/"},
        {"https://h/\x7f", nullptr, "https://h/%7F", "https://h", "h", "", "/%7F"},
        {"https://h/%zz%", nullptr, "https://h/%zz%", "https://h", "h", "", "/%zz%"},
        {"https://h/?", nullptr, "https://h/?", "https://h", "h", "", "/"},
        {"https://h/#", nullptr, "https://h/#", "https://h", "h", "", "/"},
        {"https://h/a?b#c#d", nullptr, "https://h/a?b#c#d", "https://h", "h", "", "/a", "?b"},
        {"https://h/a/./b/../c", nullptr, "https://h/a/c", "https://h", "h", "", "/a/c"},
        {"https://h/a/%2e%2E/b", nullptr, "https://h/b", "https://h", "h", "", "/b"},
        {"https://h/a/b/%2E./.%2e/c", nullptr, "https://h/c", "https://h", "h", "", "/c"},
        {"https://h/a/.%2e", nullptr, "https://h/", "https://h", "h", "", "/"},
        {"https://h/a/%2e/", nullptr, "https://h/a/", "https://h", "h", "", "/a/"},
        {"https://h/../../x", nullptr, "https://h/x", "https://h", "h", "", "/x"},
        {"https://h\\a\\b\\..\\c", nullptr, "https://h/a/c", "https://h", "h", "", "/a/c"},
        {"foo://h/a\\b", nullptr, "foo://h/a\\b", "null", "h", "", "/a\\b"},
        {"https://h/a\t\nb\r/c", nullptr, "https://h/ab/c", "https://h", "h", "", "/ab/c"},
        {"ht\ttp://h/", nullptr, "http://h/", "http://h", "h", "", "/"},
        {"  \t https://h/ \n ", nullptr, "https://h/", "https://h", "h", "", "/"},
        {"\x01https://h/x\x1f", nullptr, "https://h/x", "https://h", "h", "", "/x"},
    });
}

TEST(UrlParse, RelativeReferences) {
    constexpr const char* base = "http://example.com/a/b/c?q#f";
    expect_all({
        {"d", base, "http://example.com/a/b/d", "http://example.com", "example.com", "", "/a/b/d"},
        {"./d", base, "http://example.com/a/b/d", "http://example.com", "example.com", "", "/a/b/d"},
        {"../d", base, "http://example.com/a/d", "http://example.com", "example.com", "", "/a/d"},
        {"..", base, "http://example.com/a/", "http://example.com", "example.com", "", "/a/"},
        {"../../../../d", base, "http://example.com/d", "http://example.com", "example.com", "", "/d"},
        {"/d", base, "http://example.com/d", "http://example.com", "example.com", "", "/d"},
        {"\\d", base, "http://example.com/d", "http://example.com", "example.com", "", "/d"},
        {"//other.com/x", base, "http://other.com/x", "http://other.com", "other.com", "", "/x"},
        {"?z", base, "http://example.com/a/b/c?z", "http://example.com", "example.com", "", "/a/b/c", "?z"},
        {"#z", base, "http://example.com/a/b/c?q#z", "http://example.com", "example.com", "", "/a/b/c", "?q"},
        {"", base, "http://example.com/a/b/c?q", "http://example.com", "example.com", "", "/a/b/c", "?q"},
        {"http:d", base, "http://example.com/a/b/d", "http://example.com", "example.com", "", "/a/b/d"},
        {"https:d", base, "https://d/", "https://d", "d", "", "/"},
        {"HTTP://other.com", base, "http://other.com/", "http://other.com", "other.com", "", "/"},
        {"mailto:x", base, "mailto:x", "null", "", "", "x"},
        {"/b", "https://u:p@h:8443/a", "https://u:p@h:8443/b", "https://h:8443", "h", "8443", "/b"},
        {"../c", "foo://h/a/b", "foo://h/c", "null", "h", "", "/c"},
        {"c", "foo:/a/b", "foo:/a/c", "null", "", "", "/a/c"},
        {"d", nullptr, nullptr},
        // A base with an opaque path only takes a fragment.
        {"d", "about:blank", nullptr},
        {"#x", "about:blank", "about:blank#x", "null", "", "", "blank"},
    });
}

TEST(UrlParse, OpaquePathsAndOtherSchemes) {
    expect_all({
        {"about:blank", nullptr, "about:blank", "null", "", "", "blank"},
        {"About:Blank", nullptr, "about:Blank", "null", "", "", "Blank"},
        {"about:blank?x#y", nullptr, "about:blank?x#y", "null", "", "", "blank", "?x"},
        {"mailto:User@Example.com", nullptr, "mailto:User@Example.com", "null", "", "", "User@Example.com"},
        {"about:\x01é", nullptr, "about:%01%C3%A9", "null", "", "", "%01%C3%A9"},
        {"about:a b", nullptr, "about:a b", "null", "", "", "a b"},
        // A space ending the path is encoded, or it would be lost once the fragment is gone.
        {"about:a #x", nullptr, "about:a%20#x", "null", "", "", "a%20"},
        // "/." keeps an empty first segment from reading back as a host.
        {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/", "null", "", "", "//not-a-host/"},
        {"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/", "null", "", "", "//not-a-host/"},
        {"foo://", nullptr, "foo://", "null", "", "", ""},
        {"foo:///x", nullptr, "foo:///x", "null", "", "", "/x"},
        {"blob:https://a.b:443/x", nullptr, "blob:https://a.b:443/x", "https://a.b", "", "", "https://a.b:443/x"},
        {"blob:foo://h/", nullptr, "blob:foo://h/", "null", "", "", "foo://h/"},
        {"blob:d", nullptr, "blob:d", "null", "", "", "d"},
        {"file:///C|/demo", nullptr, "file:///C:/demo", "null", "", "", "/C:/demo"},
        {"file://localhost/x", nullptr, "file:///x", "null", "", "", "/x"},
    });
}

TEST(UrlParse, InvalidUtf8ReadsAsReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", "/%EF%BF%BD"},
        {"\xe2\x82", "/%EF%BF%BD"},  // truncated sequence
        {"\xe2\x82"
         "A",
         "/%EF%BF%BDA"},                                   // the byte breaking a sequence is kept
        {"\xc0\xaf", "/%EF%BF%BD%EF%BF%BD"},               // overlong
        {"\xed\xa0\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
    };
    for (const auto& [bytes, pathname] : cases) {
        const auto url = parse("https://h/" + bytes);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->pathname(), pathname);
    }
}

TEST(UrlRecord, KeepsComponentsApart) {
    const auto url = parse("https://us%3Aer:pa:ss@Example.com:8080/a/%2F/b?#");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "us%3Aer");
    EXPECT_EQ(url->password, "pa%3Ass");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8080);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "%2F", "b"}));
    EXPECT_FALSE(url->opaque_path.has_value());
    EXPECT_EQ(url->query, "");
    EXPECT_EQ(url->fragment, "");
    EXPECT_EQ(url->serialize(/*exclude_fragment=*/true), "https://us%3Aer:pa%3Ass@example.com:8080/a/%2F/b?");

    const auto blank = parse("about:blank");
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(blank->opaque_path, "blank");
    EXPECT_TRUE(blank->path.empty());
    EXPECT_FALSE(blank->host.has_value());
    EXPECT_FALSE(blank->query.has_value());
    EXPECT_FALSE(blank->fragment.has_value());
    EXPECT_FALSE(blank->is_special());
}

TEST(UrlRecord, DefaultPorts) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_FALSE(default_port("file").has_value());
    EXPECT_FALSE(default_port("about").has_value());
}

TEST(FormUrlencode, PercentEncodesValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"~", "%7E"},
        {"!'()", "%21%27%28%29"},
        {"a+b=c&d", "a%2Bb%3Dc%26d"},
        {"%20", "%2520"},
        {"\n", "%0A"},
        {"é€𝄞", "%C3%A9%E2%82%AC%F0%9D%84%9E"},
        {"\xff", "%EF%BF%BD"},
    };
    for (const auto& [value, encoded] : cases) {
        EXPECT_EQ(percent_encode_form(value), encoded) << "value \"" << value << "\"";
    }
}

TEST(FormUrlencode, JoinsPairs) {
    const std::vector<std::pair<std::string, std::string>> pairs = {{"a b", "1"}, {"", ""}, {"x", "~"}};
    EXPECT_EQ(form_urlencode(pairs), "a+b=1&=&x=%7E");
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(FormUrlencode, ParsesPairsAsTheStandardDoes) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"a", {{"a", ""}}},
        {"=", {{"", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%2B=%26%3D", {{"+", "&="}}},
        {"a=%zz%4", {{"a", "%zz%4"}}},
        {"a=%41%62", {{"a", "Ab"}}},
        {"a=%C3%A9", {{"a", "é"}}},
        {"a=%FF", {{"a", "\xEF\xBF\xBD"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& [input, pairs] : cases) {
        EXPECT_EQ(form_urldecode(input), pairs) << "input \"" << input << "\"";
    }
}

}  // namespace
}  // namespace lumetra::url
