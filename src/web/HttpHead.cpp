#include "HttpHead.h"

#include <QUrl>
#include <algorithm>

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

QByteArray ReasonPhrase(int status) {
    switch (status) {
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
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

} // namespace ostrel
