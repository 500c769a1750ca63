#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <limits>

namespace ostrel {

// A request's line and headers, read before a byte of its body: enough to refuse it (401, 413,
// 400) while the body is still on its way.
struct HttpHead {
    QByteArray method;
    QString path;
    QString query; // after "?", as the request's address has it
    HeaderList headers;
    qint64 contentLength = 0; // TooLong when the digits do not fit
    bool keepAlive = true;    // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only when asked
    bool upgrade = false;     // an Upgrade header, whatever it asks for
    bool http10 = false;      // an HTTP/1.0 request, which may name no Host
    // 0 when the head is sound; otherwise the status to answer with before closing, and why.
    int error = 0;
    QString reason;

    static constexpr qint64 TooLong = std::numeric_limits<qint64>::max();
};

// `head`: the bytes up to and including the blank line that ends the headers.
HttpHead ParseHead(QByteArrayView head);

// The length of the head at the start of `bytes` (through its blank line), or -1 when that line
// has not arrived.
qsizetype HeadLength(QByteArrayView bytes);

// Who sent a request: `peer` itself, unless `peer` is one of `trustedProxies`; then the address
// its X-Forwarded-For (or, without one, its Forwarded) header names last that is not itself a
// trusted proxy. Headers from anyone else are never believed: a browser could name any address.
// A header that names no address leaves the proxy's own.
QHostAddress ClientAddress(const QHostAddress& peer, const HeaderList& headers,
                           const QList<QHostAddress>& trustedProxies);

// The reason phrase of a status the panel answers with.
QByteArray ReasonPhrase(int status);

} // namespace ostrel
