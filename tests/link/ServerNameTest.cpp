/*
 * Checks ParseServerName against a table of server names, each either accepted with an expected
 * host, optional port and IPv6 flag, or refused outright.
 */
#include "link/ServerName.h"

#include <gtest/gtest.h>

using ostrel::ParseServerName;

TEST(ServerName, HostsPortsAndWhatIsRefused) {
    // One row per input: refused rows leave host, port and ipv6 unchecked, so their values there
    // are only fillers.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port; // 0: the link's own
        bool ipv6;
    } cases[] = {
        {"matrix-host", true, "matrix-host", 0, false},
        {"192.168.1.20", true, "192.168.1.20", 0, false},
        {"192.168.1.20:64711", true, "192.168.1.20", 64711, false},
        {"matrix-host:1", true, "matrix-host", 1, false},
        {"matrix-host:65535", true, "matrix-host", 65535, false},
        {"[::1]:64711", true, "::1", 64711, true},
        {"[fe80::1]", true, "fe80::1", 0, true},
        {"::1", true, "::1", 0, true},
        // Refused: nothing is sent for these.
        {"", false, "", 0, false},
        {":64711", false, "", 0, false},       // empty host
        {"host:", false, "", 0, false},        // empty port
        {"host:0", false, "", 0, false},       // port 0
        {"host:70000", false, "", 0, false},   // beyond 65535
        {"host:123456", false, "", 0, false},  // too long
        {"host:8o", false, "", 0, false},      // garbage
        {"host:+80", false, "", 0, false},     // sign
        {"[::1:64711", false, "", 0, false},   // missing "]"
        {"[::1]64711", false, "", 0, false},   // no ":" after "]"
        {"[host]:80", false, "", 0, false},    // brackets hold an IPv6 address only
        {"a:b:c", false, "", 0, false},        // several ":" and no IPv6 address
        {"[::1]:0", false, "", 0, false},
    };
    for (const auto& c : cases) {
        // Tags any failure below with the input text, since all cases share one test.
        SCOPED_TRACE(c.text);
        const auto parsed = ParseServerName(c.text);
        // ASSERT ends the whole test on an accept/refuse mismatch, skipping later rows.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, c.host);
        // An absent port reads as 0, which cannot clash with a real port because "host:0" is
        // refused.
        EXPECT_EQ(parsed->port.value_or(0), c.port);
        // Bare "::1" also sets ipv6, so brackets are not what marks an address as IPv6.
        EXPECT_EQ(parsed->ipv6, c.ipv6);
    }
}
