#include "HttpHead.h"

#include <QUrl>
#include <algorithm>
#include <optional>

namespace ostrel {

namespace {

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

HttpHead malformed(HttpHead head, int status, const QString& reason) {
    head.error = status;
    head.reason = reason;
    return head;
}

// Whether the comma-separated list in `value` holds `token`, regardless of case.
bool listHas(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& item : value.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

qsizetype HeadLength(QByteArrayView bytes) {
    const qsizetype end = bytes.indexOf(QByteArrayView("\r\n\r\n"));
    return end < 0 ? -1 : end + 4;
}

HttpHead ParseHead(QByteArrayView bytes) {
    HttpHead head;
    QList<QByteArrayView> lines;
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype end = bytes.indexOf(QByteArrayView("\r\n"), from);
        if (end < 0) break;
        lines.append(bytes.sliced(from, end - from));
        from = end + 2;
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) return malformed(head, 400, "no request line");

    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return malformed(head, 400, "the request line is not METHOD TARGET VERSION");
    head.method = parts[0];
    head.http10 = parts[2] == "HTTP/1.0";
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return malformed(head, 505, "only HTTP/1.1 and HTTP/1.0 are spoken here");
    const QUrl target = QUrl::fromEncoded(parts[1], QUrl::StrictMode);
    if (!target.isValid() || (parts[1][0] != '/' && !target.isRelative() &&
                              target.scheme() != "http" && target.scheme() != "https"))
        return malformed(head, 400, "the request target is not a path");
    head.path = target.path();
    if (head.path.isEmpty()) head.path = "/";
    head.query = target.query();

    bool lengthSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A folded line (leading space) is refused, as is a name with a space before the colon:
        // two readers of such a head could disagree on where it ends.
        if (colon <= 0 || !isToken(line.first(colon)))
            return malformed(head, 400, "a header line is malformed");
        // A CR or NUL inside a line (a bare LF ends none here) is read differently by every
        // reader between the browser and this server: refused, as RFC 9110 asks.
        const QByteArrayView rest = line.sliced(colon + 1);
        if (rest.contains('\r') || rest.contains('\n') || rest.contains('\0'))
            return malformed(head, 400, "a header value holds a bare CR, LF or NUL");
        const QByteArray name = line.first(colon).toByteArray();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        head.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) {
                    return c >= '0' && c <= '9';
                }))
                return malformed(head, 400, "Content-Length is not a number of bytes");
            qint64 length = 0;
            for (char c : value) {
                if (length > (HttpHead::TooLong - 9) / 10) {
                    length = HttpHead::TooLong;
                    break;
                }
                length = length * 10 + (c - '0');
            }
            if (lengthSeen && length != head.contentLength)
                return malformed(head, 400, "two different Content-Length headers");
            lengthSeen = true;
            head.contentLength = length;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            return malformed(head, 501, "bodies are taken with Content-Length only");
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            if (listHas(value, "close")) head.keepAlive = false;
        } else if (name.compare("upgrade", Qt::CaseInsensitive) == 0) {
            head.upgrade = true;
        }
    }
    if (parts[2] == "HTTP/1.0" && !listHas(headerIn(head.headers, "connection"), "keep-alive"))
        head.keepAlive = false;
    return head;
}

namespace {

// One address as a forwarding header writes it: "192.0.2.1", "192.0.2.1:4711", "[2001:db8::1]",
// "[2001:db8::1]:4711", "2001:db8::1", quoted or not.
std::optional<QHostAddress> forwardedAddress(QByteArray text) {
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0) return std::nullopt;
        text = text.mid(1, close - 1);
    } else if (text.count(':') == 1) {
        text = text.left(text.indexOf(':'));
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(text))) return std::nullopt;
    return address;
}

// The addresses a request went through, the browser first, as the headers name them.
QList<QByteArray> forwardChain(const HeaderList& headers) {
    QList<QByteArray> chain;
    for (const auto& [name, value] : headers)
        if (name.compare("x-forwarded-for", Qt::CaseInsensitive) == 0)
            for (const QByteArray& item : value.split(','))
                chain.append(item);
    if (!chain.isEmpty()) return chain;
    for (const auto& [name, value] : headers) {
        if (name.compare("forwarded", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& element : value.split(','))
            for (const QByteArray& pair : element.split(';'))
                if (pair.trimmed().left(4).compare("for=", Qt::CaseInsensitive) == 0)
                    chain.append(pair.trimmed().mid(4));
    }
    return chain;
}

} // namespace

QHostAddress ClientAddress(const QHostAddress& peer, const HeaderList& headers,
                           const QList<QHostAddress>& trustedProxies) {
    const auto trusted = [&](const QHostAddress& address) {
        for (const QHostAddress& proxy : trustedProxies)
            if (address.isEqual(proxy, QHostAddress::TolerantConversion)) return true;
        return false;
    };
    if (!trusted(peer)) return peer;
    QHostAddress client = peer;
    const QList<QByteArray> chain = forwardChain(headers);
    // From the right: each trusted proxy vouches for the address before it, and no further.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        const auto address = forwardedAddress(*it);
        if (!address) break;
        client = *address;
        if (!trusted(client)) break;
    }
    return client;
}

QByteArray ReasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 426: return "Upgrade Required";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

} // namespace ostrel
