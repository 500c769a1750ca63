#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace ostrel {

// A log file that stays bounded however long the program runs. When a line would take the file
// past `maxBytes`, the file becomes "<path>.1" (".1" becomes ".2", and so on; the last of `files`
// goes) and a new one is begun, so at most `files` files of about `maxBytes` each are kept. A
// line longer than `maxBytes` goes whole into a file of its own. The file is appended to across
// runs, and made readable by its owner only: its lines may hold a browser panel token.
// Used by one thread at a time (the log sink's writer).
class RotatingLogFile {
public:
    RotatingLogFile(const QString& path, qint64 maxBytes, int files);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // False when the file cannot be made or written; the line is lost and the next one tries
    // again.
    bool write(QByteArrayView line);
    QString path() const { return path_; }

private:
    bool open();
    void rotate();

    QString path_;
    qint64 maxBytes_;
    int files_;
    int fd_ = -1;
    qint64 size_ = 0;
};

} // namespace ostrel
