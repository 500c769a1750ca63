#include "DnsSdAdvertiser.h"

#include "Logging.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QMutex>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace ostrel {

// Avahi's client runs on its own thread (its threaded poll); every call into it holds that
// thread's lock, and what its callbacks learn reaches the Qt side queued.
class DnsSdAdvertiser::Avahi {
public:
    explicit Avahi(DnsSdAdvertiser& owner) : owner_(owner) {}
    ~Avahi() { stop(); }

    void start(const Service& service) {
        stop();
        service_ = service;
        name_ = service.name.toUtf8();
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            qCWarning(lcVideohub) << "DNS-SD advertisement off: no event loop for Avahi";
            return;
        }
        int error = 0;
        // NO_FAIL: a daemon that is not running yet is waited for rather than given up on.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &Avahi::clientChanged, this, &error);
        if (!client_) {
            qCWarning(lcVideohub).noquote()
                << "DNS-SD advertisement off:" << avahi_strerror(error)
                << "(is the system bus reachable? DBUS_SYSTEM_BUS_ADDRESS names another one)";
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
            return;
        }
        avahi_threaded_poll_start(poll_);
    }

    void stop() {
        if (!poll_) return;
        avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_); // frees the entry group too
        client_ = nullptr;
        group_ = nullptr;
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }

    QString registeredName() const {
        QMutexLocker lock(&mutex_);
        return registered_;
    }

private:
    // On Avahi's thread.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<Avahi*>(self)->clientState(client, state);
    }
    void clientState(AvahiClient* client, AvahiClientState state) {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            publish(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (group_) avahi_entry_group_reset(group_);
            break;
        case AVAHI_CLIENT_CONNECTING:
            if (!waitingLogged_)
                qCInfo(lcVideohub) << "DNS-SD: no Avahi daemon yet; advertising once it runs";
            waitingLogged_ = true;
            break;
        case AVAHI_CLIENT_FAILURE:
            qCWarning(lcVideohub).noquote()
                << "DNS-SD advertisement stopped:" << avahi_strerror(avahi_client_errno(client));
            break;
        }
    }

    void publish(AvahiClient* client) {
        if (!group_) group_ = avahi_entry_group_new(client, &Avahi::groupChanged, this);
        if (!group_) {
            qCWarning(lcVideohub).noquote()
                << "DNS-SD advertisement off:" << avahi_strerror(avahi_client_errno(client));
            return;
        }
        if (!avahi_entry_group_is_empty(group_)) return;
        AvahiStringList* txt = nullptr;
        for (const QByteArray& record : service_.txt)
            txt = avahi_string_list_add_arbitrary(
                txt, reinterpret_cast<const uint8_t*>(record.constData()),
                static_cast<size_t>(record.size()));
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.constData(),
            service_.type.constData(), nullptr, nullptr, service_.port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) return rename();
        if (result < 0 || avahi_entry_group_commit(group_) < 0)
            qCWarning(lcVideohub).noquote()
                << "DNS-SD advertisement off:"
                << avahi_strerror(result < 0 ? result : avahi_client_errno(client));
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        static_cast<Avahi*>(self)->groupState(group, state);
    }
    void groupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
        group_ = group;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            const QString name = QString::fromUtf8(name_);
            {
                QMutexLocker lock(&mutex_);
                registered_ = name;
            }
            qCInfo(lcVideohub).noquote()
                << "DNS-SD: advertised as" << name << "(" + service_.type + ")";
            QMetaObject::invokeMethod(
                &owner_, [owner = &owner_, name] { emit owner->registered(name); },
                Qt::QueuedConnection);
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            rename();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            qCWarning(lcVideohub).noquote()
                << "DNS-SD advertisement failed:"
                << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
        }
    }

    void rename() {
        char* next = avahi_alternative_service_name(name_.constData());
        name_ = next;
        avahi_free(next);
        qCInfo(lcVideohub).noquote() << "DNS-SD: name taken, trying" << QString::fromUtf8(name_);
        avahi_entry_group_reset(group_);
        publish(avahi_entry_group_get_client(group_));
    }

    DnsSdAdvertiser& owner_;
    Service service_;
    QByteArray name_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool waitingLogged_ = false;
    mutable QMutex mutex_;
    QString registered_;
};

DnsSdAdvertiser::DnsSdAdvertiser(QObject* parent)
    : QObject(parent), avahi_(std::make_unique<Avahi>(*this)) {}

DnsSdAdvertiser::~DnsSdAdvertiser() = default;

void DnsSdAdvertiser::advertise(const Service& service) {
    avahi_->start(service);
}

void DnsSdAdvertiser::withdraw() {
    avahi_->stop();
}

QString DnsSdAdvertiser::registeredName() const {
    return avahi_->registeredName();
}

DnsSdAdvertiser::Service VideohubService(const QString& name, quint16 port,
                                         const QByteArray& uniqueId) {
    return {name,
            "_blackmagic._tcp",
            port,
            {"class=Videohub", "name=" + name.toUtf8(), "protocol version=2.8",
             "unique id=" + uniqueId.toLower()}};
}

QString DefaultInstanceName(const QString& model) {
    if (model.isEmpty()) return QStringLiteral("Ostrel %1").arg(QHostInfo::localHostName());
    return QStringLiteral("Ostrel %1 %2").arg(QHostInfo::localHostName(), model);
}

} // namespace ostrel
