#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace ostrel {

// The [videohub] group of the settings file: the router-protocol listener. Port (absent: off
// unless the command line asks), Level ("video" keeps a client's routes off the audio; anything
// else routes both), Name (the advertised instance name) and UniqueId, made once and kept so
// that controllers recognise this matrix across restarts. MaxPerAddress and IdleTimeout (seconds,
// 0: never) bound what one client address and one silent client may hold; absent, the
// command line's or the defaults apply.
struct VideohubSettings {
    int port = -1;
    bool videoOnly = false;
    int perAddress = -1;  // -1: not set
    int idleSeconds = -1; // -1: not set; 0: a silent client is kept
    QString name;
    QByteArray uniqueId; // twelve upper-case hex digits; empty until made

    static QByteArray NewUniqueId();

    static VideohubSettings load(QSettings& store);
    void saveUniqueId(QSettings& store) const;
    static VideohubSettings loadStored();
    // Makes and stores the identifier when none is stored. An identifier that cannot be stored
    // (a read-only settings file) is derived from the settings file's path instead, which is
    // what tells two matrices of one host apart.
    void ensureUniqueId();
};

} // namespace ostrel
