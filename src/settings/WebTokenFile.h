#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace ostrel {

// The browser panel's token of the packaged service, kept in a file that only its owner can read
// (/etc/ostrel/web-token, owned by root). The service itself runs as a user of its own that can
// neither read that file nor write its settings, so this is done for it, as root, before it
// starts: the file is the token, and the settings get its digest, which is all the service reads.
//
// - No file, or an empty one: a new token is written to it, mode 0600, in one step.
// - A file with a token (made here earlier, or written there by hand): its digest is stored when
//   the settings hold another one. A file others may read is made readable by its owner only.
// - A file whose contents are no token (not one line of printable ASCII, at most 256 bytes): left
//   alone and refused, since it may be someone's other file.
struct WebTokenFile {
    enum class Outcome {
        Kept,    // the file's token was already the one the settings know
        Made,    // a new token was written to the file
        Adopted, // the settings now know the file's token
        Failed,  // `reason` says why; nothing was stored
    };
    Outcome outcome = Outcome::Failed;
    QString reason;
    bool madePrivate = false; // the file was readable by others and no longer is

    // `store` is the settings file the service reads (its [web] TokenDigest).
    static WebTokenFile ensure(const QString& path, QSettings& store);
    // Puts `token` in the file at `path` (its folder made if need be), readable by its owner only,
    // in one step: a token made anew for the service by its administrator, which the service's
    // next start keeps. Why it could not, or empty.
    static QString replace(const QString& path, const QByteArray& token);
};

} // namespace ostrel
