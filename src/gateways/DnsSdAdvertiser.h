#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace ostrel {

// Makes a listener findable on the local network with DNS-SD, through the Avahi daemon on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS names another bus, as tests run their own). Advertising is
// a convenience: a missing daemon or a refusal is one log line and the listener serves as before.
// A daemon that starts later is found then; a name taken by another service gets a new one.
class DnsSdAdvertiser : public QObject {
    Q_OBJECT
public:
    struct Service {
        QString name;    // the instance name people see; spaces allowed
        QByteArray type; // "_blackmagic._tcp"
        quint16 port = 0;
        QList<QByteArray> txt; // "key=value" records
    };

    explicit DnsSdAdvertiser(QObject* parent = nullptr);
    ~DnsSdAdvertiser() override;

    // Starts advertising `service` (one at a time); returns at once, the daemon answers later.
    void advertise(const Service& service);
    void withdraw();
    // The name under which the service was last registered; empty until it is.
    QString registeredName() const;

signals:
    void registered(const QString& name);

private:
    class Avahi;
    std::unique_ptr<Avahi> avahi_;
};

// The records the router protocol's clients look for.
DnsSdAdvertiser::Service VideohubService(const QString& name, quint16 port,
                                         const QByteArray& uniqueId);
// "Ostrel <host> <model>": the instance name when none is chosen; "Ostrel <host>" while the
// model is not known (empty).
QString DefaultInstanceName(const QString& model);

} // namespace ostrel
