#pragma once

#include <QByteArray>
#include <optional>

namespace ostrel {

// Where the network link sends: the server name as the operator typed it, "host",
// "host:port", "[v6address]:port", "[v6address]" or a bare IPv6 address. Without a port the
// link's remote port (64710) is used.
struct ServerName {
    QByteArray host; // a name, a dotted IPv4 address or an IPv6 address without brackets
    std::optional<quint16> port;
    bool ipv6 = false; // host is an IPv6 address
};

// Nothing for a text that is no server name: empty, an empty host, a port that is not a whole
// number from 1 to 65535, a missing "]", or more than one ":" outside brackets in a text that is
// no IPv6 address.
std::optional<ServerName> ParseServerName(const QByteArray& text);

} // namespace ostrel
