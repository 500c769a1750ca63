#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace ostrel {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// A request as the panel's handlers see it, apart from the HTTP library that parsed it.
struct HttpRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;
    QString query; // after "?", still percent-encoded

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;

    QByteArray header(QByteArrayView name) const;
};

inline QByteArray headerIn(const HeaderList& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}
inline QByteArray HttpRequest::header(QByteArrayView name) const {
    return headerIn(headers, name);
}
inline QByteArray HttpResponse::header(QByteArrayView name) const {
    return headerIn(headers, name);
}

} // namespace ostrel
