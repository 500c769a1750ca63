#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <QString>

class QSettings;

namespace ostrel {

// The [web] group of the settings file: the browser panel of the control server. The token is
// the one secret that lets a browser switch the matrix. The file keeps only its SHA-256 digest,
// so whoever can read the settings cannot sign in with them; the token itself is shown once,
// when it is made. Nothing of it reaches the 208-byte record.
struct WebSettings {
    // The panel's TCP port when the command line names none; -1 (no key) leaves the panel off.
    int port = -1;
    QByteArray tokenDigest; // Digest() of the token; empty until the first start of the panel
    // Digest() of the admins' token, which may also edit names, locks and presets; empty until
    // one is made (--http-token-reset --role admin): nobody is admin then.
    QByteArray adminTokenDigest;
    // TrustedProxies: the reverse proxies in front of the panel, whose X-Forwarded-For and
    // Forwarded headers name the browser; a comma-separated list of addresses. Anything in it
    // that is not an address is left out where it is used.
    QStringList trustedProxies;

    // 32 bytes from the operating system's cryptographic generator, base64url without padding.
    static QByteArray NewToken();
    // SHA-256 of a token, base64url without padding: what the file keeps and what a token shown
    // by a browser is compared with. A random 256-bit token needs no slow hash.
    static QByteArray Digest(QByteArrayView token);

    static WebSettings load(QSettings& store);
    // The digests `state` holds replace these; the port stays the settings file's.
    void overlay(QSettings& state);
    // Writes the tokens' digests only; the port is the operator's to set by hand.
    void saveToken(QSettings& store) const;
    // The settings file, and with a state directory the digests its state file holds over it.
    static WebSettings loadStored();
    // Into the settings file, or with a state directory into its state file, where a service
    // that cannot write its settings keeps the tokens it makes. False when that cannot be
    // written.
    bool saveTokenStored() const;
};

} // namespace ostrel
