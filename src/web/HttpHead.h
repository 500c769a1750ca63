#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>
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

// The reason phrase of a status the panel answers with.
QByteArray ReasonPhrase(int status);

} // namespace ostrel
