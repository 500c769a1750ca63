#include "ServerName.h"

#include <QHostAddress>

namespace ostrel {

namespace {
std::optional<quint16> parsePort(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
}

bool isIpv6(const QByteArray& text) {
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(text)) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}
} // namespace

std::optional<ServerName> ParseServerName(const QByteArray& text) {
    if (text.isEmpty()) return std::nullopt;
    ServerName name;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0) return std::nullopt;
        name.host = text.mid(1, close - 1);
        if (!isIpv6(name.host)) return std::nullopt;
        name.ipv6 = true;
        const QByteArray rest = text.mid(close + 1);
        if (rest.isEmpty()) return name;
        if (!rest.startsWith(':')) return std::nullopt;
        name.port = parsePort(rest.mid(1));
        return name.port ? std::optional(name) : std::nullopt;
    }
    const qsizetype colons = text.count(':');
    if (colons == 0) {
        name.host = text;
        return name;
    }
    if (colons > 1) {
        // Only an IPv6 address has several; it takes no port without brackets.
        if (!isIpv6(text)) return std::nullopt;
        name.host = text;
        name.ipv6 = true;
        return name;
    }
    const qsizetype colon = text.indexOf(':');
    name.host = text.left(colon);
    name.port = parsePort(text.mid(colon + 1));
    if (name.host.isEmpty() || !name.port) return std::nullopt;
    return name;
}

} // namespace ostrel
