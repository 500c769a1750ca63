#pragma once

#include <QDialog>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QStringList>

class QCheckBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QPushButton;

namespace ostrel {

class MatrixService;

// What the window's browser panel is doing: its address and whether it listens, and a new
// access token on request. The token is shown in the dialog this once; the settings keep only
// its digest, and the panel takes it at once, ending every sign-in made with the old one.
class WebPanelDialog : public QDialog {
    Q_OBJECT
public:
    explicit WebPanelDialog(MatrixService& service, QWidget* parent = nullptr);

    // The addresses a browser reaches a panel listening on `bind` at: every one of this
    // machine's `local` addresses the bind covers, loopback last; a specific bind only.
    static QStringList ReachableUrls(const QHostAddress& bind, quint16 port,
                                     const QList<QHostAddress>& local);

    // The QR code of `text` as a picture: black modules on white with the quiet zone the
    // standard asks for, `scale` pixels a module; null when the text cannot be encoded.
    static QImage QrCode(const QByteArray& text, int scale = 4);
    // The sign-in link a phone opens to sign in with `token` (the page takes the token out of
    // its address before anything else): the first address a browser reaches the panel at.
    QByteArray signInLink(const QByteArray& token) const;

    // Reads the panel's state again.
    void refresh();
    // Makes, stores and applies a new token and shows it. False, with the reason shown, when
    // the settings cannot be written; the old token then stays valid.
    bool makeNewToken();

    // Turns the panel on at a port (kept as [web] Port, a token made on the first start and
    // shown here once) and off again (the entry removed), at once.
    bool setPanelOn(bool on);

    QCheckBox* CheckBox_WebOn = nullptr;
    QSpinBox* SpinEdit_WebPort = nullptr;
    QLabel* Label_WebState = nullptr;
    QLineEdit* Edit_WebToken = nullptr;
    QPushButton* Button_NewToken = nullptr;
    QPushButton* Button_Close = nullptr;
    // The QR code of the sign-in link, shown with a token made here, and only then.
    QLabel* Label_QrCode = nullptr;

private:
    void showToken(const QByteArray& token);

    MatrixService& service_;
};

} // namespace ostrel
