#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

// The few socket operations the control server needs, kept in one place so that the server
// itself has no system calls (ServerSocket_posix.cpp; another platform adds its own file).
// Every function is safe to call from any thread on different handles.
namespace ostrel::net {

using Handle = qintptr;
inline constexpr Handle InvalidHandle = -1;

// A listening socket on `address` (IPv4 or IPv6; an IPv6 socket takes IPv6 only) and `port`
// (0 picks a free one), non-blocking. InvalidHandle on failure; `boundPort` receives the port.
Handle listenOn(const QHostAddress& address, quint16 port, int backlog, quint16* boundPort);

// One pending connection, or InvalidHandle when there is none or it failed; `retryLater` is set
// when the process is out of descriptors or memory and accepting again at once would spin.
// An IPv4 peer reached through an IPv6 socket is given as its IPv4 address.
Handle acceptOne(Handle listener, QHostAddress* peer, bool* retryLater);

enum class WaitResult { Readable, OtherReadable, Woken, TimedOut, Failed };

// A self-pipe that wakes every waitReadable() that includes it, once written, for good.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool isValid() const;
    void wake();

private:
    friend WaitResult waitReadable(Handle, const Waker&, int, Handle);
    friend class AcceptWait;
    Handle read_ = InvalidHandle;
    Handle write_ = InvalidHandle;
};

// Waits until `handle` is readable (or has hung up or failed), the waker was woken, or
// `timeoutMs` passed (-1: no limit); OtherReadable when `other` (if given) became readable
// first. Signals do not cut the wait short.
WaitResult waitReadable(Handle handle, const Waker& waker, int timeoutMs,
                        Handle other = InvalidHandle);

// One thread's wait for a connection on a listening socket that several threads wait on at
// once: each connection wakes one of them, not all (where the system offers that), and the
// waker wakes every one. Made and used by one thread.
class AcceptWait {
public:
    AcceptWait(Handle listener, const Waker& waker);
    ~AcceptWait();
    AcceptWait(const AcceptWait&) = delete;
    AcceptWait& operator=(const AcceptWait&) = delete;
    // Readable when a connection may be pending (another thread may have taken it meanwhile).
    WaitResult wait();

private:
    Handle listener_;
    const Waker& waker_;
    Handle queue_ = InvalidHandle; // the thread's own event queue; without it, a plain wait
};

// Whether a connection is waiting on `listener` to be accepted, without waiting.
bool hasPendingConnection(Handle listener);

// How long, in milliseconds, the peer of a connection has sent nothing: for a connection that
// has not yet sent a byte, the time since it was set up (in the listen queue included); 0 where
// the system does not say.
qint64 silentFor(Handle handle);

// One receive of what is there, at most `capacity` bytes, without waiting: the count, 0 when
// the peer closed, NothingYet when nothing has arrived, -1 when nothing could be read.
inline constexpr qint64 NothingYet = -2;
qint64 receiveOnce(Handle handle, char* buffer, qint64 capacity);
// One send that neither waits for a peer that does not read nor raises SIGPIPE for one that
// has gone.
void sendOnce(Handle handle, const QByteArray& bytes);
// Shuts the connection down in both directions and closes it.
void closeConnection(Handle handle);
void closeHandle(Handle handle);

} // namespace ostrel::net
