#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

namespace ostrel {

// The lines of one traffic view (sent commands or received data) as the bytes they were made
// from; the widget shows them and the shutdown writes them to the traffic logs.
class TrafficView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<QByteArray>& lines() const { return lines_; }
    qsizetype lineCount() const { return lines_.size(); }
    void append(const QByteArray& line);
    // Drops the oldest lines down to `keep`, when the view holds more than `above`.
    void trim(qsizetype above, qsizetype keep);
    void clear();

signals:
    void appended(const QByteArray& line);
    void removedFront(qsizetype count);
    void cleared();

private:
    QList<QByteArray> lines_;
};

} // namespace ostrel
