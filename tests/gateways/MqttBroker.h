#pragma once

// A real mosquitto on a free loopback port, with a configuration written here, and a plain
// libmosquitto client that records every message it sees: the peers of the MQTT tests and the
// load script's measurements.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <mosquitto.h>
#include <mutex>
#include <unistd.h>

namespace ostrel::test {

class Broker {
public:
    Broker() { port_ = probePort(); }
    ~Broker() { stop(); }

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }

    // Starts (or starts again) on the same port; nothing retained survives a restart. A port
    // probed free can be taken by a neighbouring suite before mosquitto binds it, so a first
    // start whose broker exits at once tries another port.
    bool start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (launch()) {
                started_ = true;
                return true;
            }
            if (started_ || process_.state() != QProcess::NotRunning) return false;
            port_ = probePort();
        }
        return false;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    static quint16 probePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    bool launch() {
        const QString config = dir_.filePath("mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                  "persistence false\nmax_queued_messages 100000\n"
                                  "log_type error\nlog_type warning\n")
                       .arg(port_)
                       .toUtf8());
        file.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("mosquitto", {"-c", config});
        if (!process_.waitForStarted(5000)) return false;
        bool listening = false;
        (void)QTest::qWaitFor(
            [&] {
                if (process_.state() == QProcess::NotRunning) return true;
                // A connection alone could reach a neighbouring suite's broker that took the
                // port first, while this one is still about to fail: the listening socket must
                // be this process's own.
                listening = ownsListener();
                return listening;
            },
            10000);
        return listening;
    }

    // Whether the broker process holds the socket listening on 127.0.0.1:port_.
    bool ownsListener() const {
        QFile table("/proc/net/tcp");
        if (!table.open(QIODevice::ReadOnly)) return false;
        const QByteArray local =
            "0100007F:" + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
        QByteArray inode;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode
            if (fields.size() > 9 && fields[1] == local && fields[3] == "0A") inode = fields[9];
        }
        if (inode.isEmpty()) return false;
        const QByteArray wanted = "socket:[" + inode + "]";
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process_.processId()));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System |
                                               QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const QByteArray path = fds.filePath(fd).toLocal8Bit();
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            if (n > 0 && QByteArray(target, n) == wanted) return true;
        }
        return false;
    }

    QTemporaryDir dir_;
    bool started_ = false;
    QProcess process_;
    quint16 port_ = 0;
};

// Subscribes to everything and keeps what arrives, with the time it arrived.
class Listener {
public:
    struct Message {
        QByteArray topic, payload;
        bool retain = false;
    };

    explicit Listener(quint16 port, const char* id = "test-listener") {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(id, true, this);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* listener = static_cast<Listener*>(self);
            std::lock_guard lock(listener->mutex_);
            listener->messages_.append(
                {m->topic, QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
            if (listener->onMessage_) listener->onMessage_(listener->messages_.last());
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~Listener() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    // Called on the client's thread for every message, under the lock.
    void setOnMessage(std::function<void(const Message&)> f) {
        std::lock_guard lock(mutex_);
        onMessage_ = std::move(f);
    }

    QList<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    QList<Message> on(const QByteArray& topic) {
        QList<Message> found;
        for (const Message& m : messages())
            if (m.topic == topic) found.append(m);
        return found;
    }
    // Waits until `topic` carried `payload` (any payload when it is null).
    bool waitFor(const QByteArray& topic, const QByteArray& payload = {}, int ms = 15000) {
        return QTest::qWaitFor(
            [&] {
                for (const Message& m : on(topic))
                    if (payload.isNull() || m.payload == payload) return true;
                return false;
            },
            ms);
    }
    void publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) {
        mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()), payload.constData(),
                          1, retain);
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    QList<Message> messages_;
    std::function<void(const Message&)> onMessage_;
};

} // namespace ostrel::test
