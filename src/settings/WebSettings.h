#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace ostrel {

// The [web] group of the settings file: the browser panel of the control server. The token is
// the one secret that lets a browser switch the matrix; it never reaches the 208-byte record.
struct WebSettings {
    // The panel's TCP port when the command line names none; -1 (no key) leaves the panel off.
    int port = -1;
    QByteArray token; // empty until the first start of the panel

    // 32 bytes from the operating system's cryptographic generator, base64url without padding.
    static QByteArray NewToken();

    static WebSettings load(QSettings& store);
    // Writes the token only; the port is the operator's to set by hand.
    void saveToken(QSettings& store) const;
    static WebSettings loadStored();
    // False when the store cannot be written (a read-only settings file, as a service has).
    bool saveTokenStored() const;
};

} // namespace ostrel
