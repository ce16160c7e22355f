// Which Host and Origin headers reach the bridge.
#include <gtest/gtest.h>

#include "access.h"

namespace bridge {
namespace {

// Each row pairs a policy with one Host value and the verdict host_allowed must give. The port may
// be absent, but a present one must be well formed: 99999 exceeds 65535 and is refused.
TEST(BridgeAccess, HostNamesTheListeningAddress) {
    // The listed names must not count while listening on loopback: box:8080 is refused here, yet
    // accepted under the wildcard policy.
    HostPolicy loopback = make_policy("127.0.0.1", {"192.0.2.7", "box"}, "");
    HostPolicy v6 = make_policy("::1", {}, "");
    // Mixed case is deliberate: Box must match box:8080, and 2001:db8::5 must match
    // [2001:DB8::5]:8080.
    HostPolicy wildcard = make_policy("0.0.0.0", {"192.0.2.7", "2001:db8::5", "Box"}, "");
    // The space after the comma must not become part of the second name, or other.example:443
    // would fail.
    HostPolicy proxied = make_policy("127.0.0.1", {}, "view.example.org, other.example");
    struct Case {
        // A reference, so the policies must be declared before the table and outlive it.
        const HostPolicy& policy;
        const char* host;
        bool ok;
    } cases[] = {
        {loopback, "127.0.0.1:8080", true},
        {loopback, "LOCALHOST:8080", true},
        {loopback, "[::1]:8080", true},
        {loopback, "localhost", true},
        {loopback, "attacker.example:8080", false}, // DNS rebinding
        {loopback, "192.0.2.7:8080", false},        // not listening there
        {loopback, "box:8080", false},
        {loopback, "127.0.0.1.attacker.example", false},
        {loopback, "127.0.0.1:80:80", false},
        {loopback, "127.0.0.1:99999", false},
        {loopback, "127.0.0.1 :8080", false},
        {loopback, "user@127.0.0.1", false},
        {loopback, "", false},
        {loopback, "[::1", false},
        {v6, "[::1]:9000", true},
        {wildcard, "192.0.2.7:8080", true},
        {wildcard, "[2001:DB8::5]:8080", true},
        {wildcard, "box:8080", true},
        {wildcard, "192.0.2.8:8080", false},
        {proxied, "view.example.org", true},
        {proxied, "other.example:443", true},
        {proxied, "example.org", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_allowed(c.policy, c.host), c.ok) << c.host;
}

// An http origin passes when its host and port equal the Host header's, ignoring case; the proxied
// name passes although Host differs. Equality alone is not enough: the last row's two names agree,
// but the policy does not know them.
TEST(BridgeAccess, OriginIsThePageItself) {
    HostPolicy policy = make_policy("127.0.0.1", {}, "view.example.org");
    struct Case {
        const char* origin;
        const char* host;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LocalHost:8080", "localhost:8080", true},
        {"https://view.example.org", "127.0.0.1:8080", true}, // through the proxy
        {"http://localhost:8080", "127.0.0.1:8080", false},   // another origin, same machine
        {"http://127.0.0.1:3000", "127.0.0.1:8080", false},   // another server on loopback
        {"http://attacker.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"file://", "127.0.0.1:8080", false},
        {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/app", "127.0.0.1:8080", false},
        {"http://attacker.example:8080", "attacker.example:8080", false}, // rebound name
    };
    // Several rows share a Host, so the failure message prints both values.
    for (const Case& c : cases)
        EXPECT_EQ(origin_allowed(policy, c.origin, c.host), c.ok) << c.origin << " / " << c.host;
}

TEST(BridgeAccess, AddressesInUrls) {
    // IPv6 gains brackets exactly once; an already bracketed address stays unchanged.
    EXPECT_EQ(url_host("::1"), "[::1]");
    EXPECT_EQ(url_host("[::1]"), "[::1]");
    EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
    EXPECT_TRUE(is_wildcard("0.0.0.0"));
    EXPECT_TRUE(is_wildcard("::"));
    EXPECT_FALSE(is_wildcard("127.0.0.1"));
}

} // namespace
} // namespace bridge
