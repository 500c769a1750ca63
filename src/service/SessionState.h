#pragma once

#include "protocol/MatrixKind.h"
#include "settings/SystemData.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <optional>

namespace ostrel {

class MatrixService;

// The settings record between two runs, and the live state during one. The record is read once
// at start and its values handed to their owners: the routing core keeps the dimensions, the
// model and the identifier, the link its choice and speed, the window its own controls. At stop
// the values are collected from those owners and the record written once. The window and the
// headless server both go through here; nothing else reads or writes the record while running.
class SessionState {
public:
    // The record as the program entry read it from the store (the defaults where none is kept).
    static SessionState restore();
    // The store read again, as a reload asks: what was changed there since the start counts.
    static SessionState reread();

    // Gives the routing core the stored dimensions (brought into 2..128) with the stored model
    // and identifier (a zero byte is none), and the link the stored choice and speed. The window's
    // start-up then brings the same values through its controls; a server opens the stored port.
    void handTo(MatrixService& service) const;

    // The record as read: what the window's controls start from.
    const SystemData& record() const { return record_; }
    bool serialLink() const { return record_.SerialLink(); }
    MatrixDimensions dimensions() const;
    QByteArray deviceIdText() const;
    // "COM1".."COM8" of the stored port choice; empty when none of them is stored.
    QString portName() const;
    // The stored speed: 4800, 9600 or 19200; 9600 (the window's initial choice) when none of
    // them is stored.
    int baudRate() const;

    // What only the window has: its position, the controls that hold the port and speed as the
    // operator chose them, the selectors and fields as left.
    struct WindowControls {
        QPoint position;
        int comPortIndex = -1;
        int baudRateIndex = -1;
        int activePage = 0;
        int outputPort = 1;
        int inputPort = 1;
        // The model field as left: a text that did not convert is kept too, to be reported again
        // at the next start.
        QByteArray model;
        QByteArray commandText;
        QByteArray serverName; // untrimmed
        bool useAsServer = false;
    };

    // The record as it would be stored now: the core's dimensions and identifier (an empty one
    // keeps the stored identifier, so that the next start still has one), and with the window
    // the link choice and every control; without it (a server) the core's model, while the link
    // choice, port and speed stay as stored: a server's serial link, --device and --baud are for
    // its run. Bytes nobody owns stay as they were read.
    SystemData collect(const MatrixService& service,
                       const std::optional<WindowControls>& window) const;
    // Collects and writes the record. The window writes it at every stop; a server only when
    // something changed (what the matrix told it), so that the store it was given stays
    // untouched otherwise. False when the store could not be written.
    bool store(const MatrixService& service, const std::optional<WindowControls>& window);

private:
    explicit SessionState(const SystemData& record) : record_(record) {}
    SystemData record_;
};

} // namespace ostrel
