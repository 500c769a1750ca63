#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

namespace ostrel {

// How much one listener lets its clients hold. The defaults are the program's own.
struct AdmissionLimits {
    static constexpr int DefaultPerAddress = 32;
    static constexpr int DefaultTotal = 512;
    static constexpr std::chrono::seconds DefaultHeadDeadline{10};
    static constexpr std::chrono::seconds DefaultBodyDeadline{30};
    static constexpr std::chrono::seconds DefaultIdle{60};
    static constexpr qsizetype DefaultHeadBytes = 16 * 1024;

    int perAddress = DefaultPerAddress; // connections of one client address held at once
    int total = DefaultTotal;           // connections held at once, every address together
    // From a connection's first byte (or its opening) to the end of a request's head.
    std::chrono::milliseconds headDeadline = DefaultHeadDeadline;
    // From the end of the head to the last byte of the body it announced.
    std::chrono::milliseconds bodyDeadline = DefaultBodyDeadline;
    // How long an open connection may say nothing between requests (live channels are pinged).
    std::chrono::milliseconds idle = DefaultIdle;
    qsizetype headBytes = DefaultHeadBytes; // a request line and its headers together
    // Answers one connection may leave unsent before it is closed. Its further requests are not
    // read while any answer waits, so only a single very large answer comes near it.
    static constexpr qint64 DefaultUnsentBytes = 8 * 1024 * 1024;
    qint64 unsentBytes = DefaultUnsentBytes;
};

// The connections one listener holds, counted per client address and in all, and the
// process-wide descriptor budget asked on every admission. Thread-safe: the control server's
// workers ask it from their own threads.
class Admission {
public:
    enum class Verdict { Admitted, PerAddress, Total, Descriptors };

    // `name` names the listener in log lines. `reserve`: descriptors that must stay free after
    // this admission (Descriptors::ListenerReserve for the listeners that may be refused first).
    explicit Admission(QString name, AdmissionLimits limits = {},
                       int reserve = -1);

    // Counts the connection when it may be held; a refused one is not counted and the caller
    // closes it at once, unread.
    // `perAddress` false: only the total and the descriptors bound it (a trusted proxy, through
    // which every browser comes).
    Verdict admit(const QHostAddress& peer, bool perAddress = true);
    // The end of an admitted connection.
    void release(const QHostAddress& peer);

    int held(const QHostAddress& peer) const;
    int held() const;
    const AdmissionLimits& limits() const { return limits_; }
    const QString& name() const { return name_; }

    static const char* Why(Verdict verdict);

private:
    const QString name_;
    const AdmissionLimits limits_;
    const int reserve_;
    mutable std::mutex mutex_;
    QHash<QHostAddress, int> perAddress_;
    int total_ = 0;
};

// One admitted connection's place, given back when this object goes. Made a child of the
// connection's socket, it goes with the socket whoever holds it by then and however it ends: a
// signal connection to the socket's `destroyed` would not do, since whoever takes the socket
// over may cut every connection the socket has.
class AdmissionSlot : public QObject {
public:
    AdmissionSlot(std::shared_ptr<Admission> admission, QHostAddress peer, QObject* parent)
        : QObject(parent), admission_(std::move(admission)), peer_(std::move(peer)) {}
    ~AdmissionSlot() override { admission_->release(peer_); }
    AdmissionSlot(const AdmissionSlot&) = delete;
    AdmissionSlot& operator=(const AdmissionSlot&) = delete;

private:
    const std::shared_ptr<Admission> admission_;
    const QHostAddress peer_;
};

} // namespace ostrel
