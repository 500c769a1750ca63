#pragma once

namespace ostrel::Descriptors {

// Kept free for what the program cannot do without: the serial port, the settings and log
// files, the control server's listening socket and its workers' connections.
inline constexpr int CoreReserve = 64;
// The browser panel and the gateways stop taking connections this far before the limit, so
// that running out hits them and never the line or the control server.
inline constexpr int ListenerReserve = 192;

// Raises the soft limit of open files to the hard one (systemd starts services at 1024); the
// new soft limit, or the old one when it cannot be raised.
long RaiseSoftLimit();
// The soft limit of open files now.
long Limit();
// Descriptors open in the process now.
long OpenCount();
// Whether `reserve` descriptors stay free after one more is taken.
bool Spare(int reserve);
// Logs that connections are being refused for want of descriptors: at most once a minute.
void NoteExhausted(const char* listener);

} // namespace ostrel::Descriptors
